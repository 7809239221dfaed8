/*
 * Checks who owns the format block and the pUnk reference of a media type, and which fields count
 * when two types are compared or matched. Most types here come from audio_type, which fills the
 * block with bytes from pattern, so a test can rebuild the expected content from a length and a
 * seed. Equality is checked by changing one property of a copy per table entry. The free helpers
 * are followed through a reference count that rises and falls with their copies and frees.
 */
#include "baseclasses/media_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A COM object that only counts references, to see pUnk handled by copies and frees.
class CountedUnknown : public IUnknown {
public:
    // Refuses each interface and clears the output, so references can come from AddRef alone.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        if (ppv != nullptr) {
            *ppv = nullptr;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, so the object can live on the stack and its count can be read
    // at any time.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // Starts at the one reference the test itself stands for.
    ULONG refs = 1;
};

// Byte i is seed + 7 * i, cut to 8 bits: seed 5 gives 5, 12, 19, and at index 36 the sum 257 wraps
// to 1. Values repeat only after 256 bytes, so shifted data is noticed. A shorter run with the
// same seed is the beginning of a longer one.
std::vector<BYTE> pattern(ULONG length, BYTE seed) {
    std::vector<BYTE> bytes(length);
    for (ULONG i = 0; i < length; ++i) {
        bytes[i] = static_cast<BYTE>(seed + i * 7);
    }
    return bytes;
}

// The block is plain test data of any length, not a real wave format, so it must not be read as
// one.
CMediaType audio_type(ULONG format_length, BYTE seed) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetSampleSize(4);
    auto bytes = pattern(format_length, seed);
    // The vector dies on return, so the type must have taken its own copy of the bytes.
    EXPECT_TRUE(mt.SetFormat(bytes.data(), format_length));
    return mt;
}

TEST(CMediaTypeTest, NewTypeIsEmptyFixedSizeOne) {
    CMediaType empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_TRUE(IsEqualGUID(*empty.Type(), GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(*empty.Subtype(), GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(*empty.FormatType(), GUID_NULL));
    EXPECT_TRUE(empty.IsFixedSize());
    EXPECT_EQ(empty.GetSampleSize(), 1u);
    EXPECT_EQ(empty.Format(), nullptr);
    EXPECT_EQ(empty.FormatLength(), 0u);
    EXPECT_EQ(empty.pUnk, nullptr);

    // A major type alone makes a type valid; subtype and format are still unset here.
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_TRUE(audio.IsValid());
    EXPECT_TRUE(IsEqualGUID(audio.majortype, MEDIATYPE_Audio));
}

TEST(CMediaTypeTest, CopiesOwnTheirFormatBlock) {
    CMediaType original = audio_type(40, 3);
    CMediaType copy(original);
    EXPECT_TRUE(copy == original);
    ASSERT_NE(copy.Format(), nullptr);
    // Different addresses with equal content: a shared block would be freed twice when both
    // objects are destroyed.
    EXPECT_NE(copy.Format(), original.Format());
    EXPECT_EQ(std::memcmp(copy.Format(), original.Format(), 40), 0);
    EXPECT_EQ(copy.GetSampleSize(), 4u);

    // Changing one leaves the other as it was.
    original.Format()[0] ^= 0xFF;
    EXPECT_TRUE(copy != original);

    CMediaType assigned;
    assigned = copy;
    EXPECT_TRUE(assigned == copy);
    EXPECT_NE(assigned.Format(), copy.Format());

    // The base class reference selects the constructor and the assignment that take a plain
    // AM_MEDIA_TYPE, which need a deep copy just as much.
    const AM_MEDIA_TYPE& plain = copy;
    CMediaType from_plain(plain);
    EXPECT_TRUE(from_plain == copy);
    assigned = plain;
    EXPECT_TRUE(assigned == copy);
}

TEST(CMediaTypeTest, SelfAssignmentKeepsTheType) {
    CMediaType mt = audio_type(18, 9);
    const auto expected = pattern(18, 9);
    // Source and target are the same object. An assignment that freed the old block before copying
    // would lose the 18 bytes compared below.
    CMediaType& alias = mt;
    mt = alias;
    ASSERT_EQ(mt.FormatLength(), 18u);
    EXPECT_EQ(std::memcmp(mt.Format(), expected.data(), 18), 0);
    EXPECT_EQ(mt.Set(alias), S_OK);
    EXPECT_EQ(std::memcmp(mt.Format(), expected.data(), 18), 0);
}

// One change to a copy and whether the copy must still equal its source. Lambdas without captures
// convert to the function pointer.
struct EqualityCase {
    const char* change;
    void (*apply)(CMediaType&);
    bool stays_equal;
};

// Test names and failure messages show the case by name.
void PrintTo(const EqualityCase& c, std::ostream* os) {
    *os << c.change;
}

// The starting type has a 40-byte block. LastFormatByte flips a bit in byte 39, which a comparison
// that stops early would miss; FormatLength grows the block to 41, so the length has to count as
// well as the content.
const EqualityCase kEqualityCases[] = {
    {"MajorType", [](CMediaType& mt) { mt.SetType(&MEDIATYPE_Video); }, false},
    {"Subtype", [](CMediaType& mt) { mt.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT); }, false},
    {"FormatType", [](CMediaType& mt) { mt.SetFormatType(&FORMAT_None); }, false},
    {"LastFormatByte", [](CMediaType& mt) { mt.Format()[mt.FormatLength() - 1] ^= 1; }, false},
    {"FormatLength", [](CMediaType& mt) { mt.ReallocFormatBuffer(mt.FormatLength() + 1); }, false},
    {"NoFormat", [](CMediaType& mt) { mt.ResetFormatBuffer(); }, false},
    {"SampleSize", [](CMediaType& mt) { mt.SetSampleSize(99); }, true},
    {"VariableSize", [](CMediaType& mt) { mt.SetVariableSize(); }, true},
    {"TemporalCompression", [](CMediaType& mt) { mt.SetTemporalCompression(TRUE); }, true},
};

class CMediaTypeEqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(CMediaTypeEqualityTest, ComparesGuidsAndFormatBlockOnly) {
    const CMediaType reference = audio_type(40, 1);
    CMediaType changed(reference);
    ASSERT_TRUE(changed == reference);
    GetParam().apply(changed);
    EXPECT_EQ(changed == reference, GetParam().stays_equal) << GetParam().change;
    EXPECT_EQ(changed != reference, !GetParam().stays_equal) << GetParam().change;
    // The comparison must give the same answer with the operands swapped.
    EXPECT_EQ(reference == changed, GetParam().stays_equal) << GetParam().change;
}

INSTANTIATE_TEST_SUITE_P(Changes, CMediaTypeEqualityTest, ::testing::ValuesIn(kEqualityCases),
                         [](const auto& info) { return std::string(info.param.change); });

TEST(CMediaTypeTest, SetFormatFromItsOwnBlock) {
    CMediaType mt = audio_type(40, 5);
    // Built with the full 40 bytes; its first 18 are what the shortened block must hold.
    const auto expected = pattern(40, 5);
    // The head of the block becomes the whole block: the source lies inside the old block.
    ASSERT_TRUE(mt.SetFormat(mt.Format(), 18));
    ASSERT_EQ(mt.FormatLength(), 18u);
    EXPECT_EQ(std::memcmp(mt.Format(), expected.data(), 18), 0);
}

TEST(CMediaTypeTest, SetFormatEdgeCases) {
    CMediaType mt = audio_type(18, 2);
    // A length without data is refused before anything is changed, while null with length zero is
    // a valid request to drop the block.
    EXPECT_FALSE(mt.SetFormat(nullptr, 18));
    EXPECT_EQ(mt.FormatLength(), 18u);  // refused, old block kept
    ASSERT_NE(mt.Format(), nullptr);

    EXPECT_TRUE(mt.SetFormat(nullptr, 0));
    EXPECT_EQ(mt.FormatLength(), 0u);
    EXPECT_EQ(mt.Format(), nullptr);
}

TEST(CMediaTypeTest, FormatBufferAllocation) {
    CMediaType mt;
    BYTE* block = mt.AllocFormatBuffer(18);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mt.Format(), block);
    EXPECT_EQ(mt.FormatLength(), 18u);
    EXPECT_EQ(mt.AllocFormatBuffer(18), block);  // same length: same block

    const auto bytes = pattern(18, 11);
    std::memcpy(block, bytes.data(), 18);
    // The block may move, so the earlier pointer must not be used from here on. The content
    // survives up to the smaller length: 18 bytes on growing to 40, then 4 on shrinking.
    BYTE* grown = mt.ReallocFormatBuffer(40);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(mt.FormatLength(), 40u);
    EXPECT_EQ(std::memcmp(grown, bytes.data(), 18), 0);
    BYTE* shrunk = mt.ReallocFormatBuffer(4);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(std::memcmp(shrunk, bytes.data(), 4), 0);

    // Null here means that the type has no block any more, not that memory ran out.
    EXPECT_EQ(mt.AllocFormatBuffer(0), nullptr);
    EXPECT_EQ(mt.FormatLength(), 0u);
    EXPECT_EQ(mt.Format(), nullptr);
}

TEST(CMediaTypeTest, SampleSize) {
    CMediaType mt;
    mt.SetSampleSize(24);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 24u);
    EXPECT_EQ(mt.lSampleSize, 24u);
    // Zero stands for samples of varying size, so it also clears the fixed-size flag.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 0u);
    mt.SetSampleSize(6);
    EXPECT_TRUE(mt.IsFixedSize());
    mt.SetVariableSize();
    EXPECT_EQ(mt.GetSampleSize(), 0u);
}

TEST(CMediaTypeTest, PartialTypes) {
    const CMediaType full = audio_type(18, 4);
    EXPECT_FALSE(full.IsPartiallySpecified());

    CMediaType audio_only(&MEDIATYPE_Audio);
    EXPECT_TRUE(audio_only.IsPartiallySpecified());
    // Null GUIDs in the argument act as wildcards: here subtype and format are open and the major
    // type alone decides.
    EXPECT_TRUE(full.MatchesPartial(&audio_only));

    CMediaType float_audio(&MEDIATYPE_Audio);
    float_audio.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    EXPECT_FALSE(full.MatchesPartial(&float_audio));

    // The major type is open, but a format type is given, so the format block must match too. One
    // flipped bit is enough to refuse.
    CMediaType same_format(full);
    same_format.SetType(&GUID_NULL);
    EXPECT_TRUE(full.MatchesPartial(&same_format));
    same_format.Format()[0] ^= 1;
    EXPECT_FALSE(full.MatchesPartial(&same_format));
    EXPECT_FALSE(full.MatchesPartial(nullptr));
}

TEST(MediaTypeHelpersTest, CreateCopyAndDeleteHandlePunkAndFormat) {
    // The count goes from 1 to 2 with source, 3 with created and 4 with copy, then back down by
    // one as each of them is freed or reset.
    CountedUnknown counted;
    CMediaType source = audio_type(40, 6);
    source.pUnk = &counted;
    counted.AddRef();  // the reference source holds

    AM_MEDIA_TYPE* created = CreateMediaType(&source);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(counted.refs, 3u);
    EXPECT_NE(created->pbFormat, source.pbFormat);
    EXPECT_EQ(created->cbFormat, 40u);
    EXPECT_EQ(std::memcmp(created->pbFormat, source.pbFormat, 40), 0);
    EXPECT_TRUE(IsEqualGUID(created->subtype, MEDIASUBTYPE_PCM));

    AM_MEDIA_TYPE copy;
    ASSERT_EQ(CopyMediaType(&copy, created), S_OK);
    EXPECT_EQ(counted.refs, 4u);
    // Frees what the structure holds and resets those fields; the structure itself stays on the
    // stack. DeleteMediaType also frees the structure.
    FreeMediaType(copy);
    EXPECT_EQ(copy.pbFormat, nullptr);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pUnk, nullptr);
    EXPECT_EQ(counted.refs, 3u);

    DeleteMediaType(created);
    EXPECT_EQ(counted.refs, 2u);
    DeleteMediaType(nullptr);

    source.InitMediaType();
    EXPECT_EQ(counted.refs, 1u);
    EXPECT_EQ(source.pUnk, nullptr);
    EXPECT_FALSE(source.IsValid());
}

TEST(MediaTypeHelpersTest, NullArgumentsAndBlocklessTypes) {
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);
    // Left uninitialized on purpose of the check: the successful copy must write the fields that
    // FreeMediaType then relies on.
    AM_MEDIA_TYPE target;
    CMediaType source(&MEDIATYPE_Audio);
    EXPECT_EQ(CopyMediaType(nullptr, &source), E_POINTER);
    EXPECT_EQ(CopyMediaType(&target, nullptr), E_POINTER);

    // A length without a block is copied as no format rather than read through null.
    source.cbFormat = 18;
    ASSERT_EQ(CopyMediaType(&target, &source), S_OK);
    EXPECT_EQ(target.cbFormat, 0u);
    EXPECT_EQ(target.pbFormat, nullptr);
    FreeMediaType(target);
    // Makes length and null block agree again before the destructor runs.
    source.cbFormat = 0;
}

}  // namespace
