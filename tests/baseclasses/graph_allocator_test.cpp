// CMemAllocator and CMediaSample: properties and alignment, the commit protocol, waiting
// for a buffer, the sample's properties and their reset when a buffer is reused.
#include "baseclasses/streams.h"
#include "graph_support/com_ptr.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>

namespace graph_tests {
namespace {

using graph_support::ComPtr;

// The new allocator has no references yet; the query takes the first, and the returned pointer
// carries it. A constructor failure would be reported through hr.
ComPtr<IMemAllocator> new_allocator() {
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(NAME("test allocator"), nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    ComPtr<IMemAllocator> result;
    EXPECT_EQ(allocator->NonDelegatingQueryInterface(IID_IMemAllocator, result.put_void()), S_OK);
    return result;
}

ComPtr<IMemAllocator> committed_allocator(LONG buffers, LONG size) {
    ComPtr<IMemAllocator> allocator = new_allocator();
    // The fields are buffer count, buffer size, alignment and prefix. An alignment of 1 with no
    // prefix needs no rounding, so the tests can rely on the exact size they pass. Properties have
    // to be set before Commit, which refuses an allocator without a size.
    ALLOCATOR_PROPERTIES wanted = {buffers, size, 1, 0};
    ALLOCATOR_PROPERTIES granted;
    EXPECT_EQ(allocator->SetProperties(&wanted, &granted), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
}

struct PropertiesCase {
    ALLOCATOR_PROPERTIES request;
    HRESULT result;
    LONG granted_size;  // when accepted
};

class AllocatorProperties : public ::testing::TestWithParam<PropertiesCase> {};

TEST_P(AllocatorProperties, AreGrantedWithAlignedBuffers) {
    ComPtr<IMemAllocator> allocator = new_allocator();
    ALLOCATOR_PROPERTIES request = GetParam().request;
    ALLOCATOR_PROPERTIES granted = {};
    ASSERT_EQ(allocator->SetProperties(&request, &granted), GetParam().result);
    if (GetParam().result != S_OK) {
        // A refused request must leave nothing behind: the allocator still counts as having no
        // size, so it cannot be committed.
        EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
        return;
    }
    EXPECT_EQ(granted.cBuffers, request.cBuffers);
    // Prefix plus size is rounded up to the alignment and the prefix taken off again. For 1000
    // bytes, alignment 64 and prefix 16, 1016 becomes 1024, which leaves 1008.
    EXPECT_EQ(granted.cbBuffer, GetParam().granted_size);
    EXPECT_EQ(granted.cbAlign, request.cbAlign);
    EXPECT_EQ(granted.cbPrefix, request.cbPrefix);
    ALLOCATOR_PROPERTIES reported = {};
    ASSERT_EQ(allocator->GetProperties(&reported), S_OK);
    EXPECT_EQ(reported.cbBuffer, granted.cbBuffer);
    ASSERT_EQ(allocator->Commit(), S_OK);
    // Every buffer's prefix starts on the alignment, and the buffers do not overlap.
    std::vector<IMediaSample*> samples;
    for (LONG i = 0; i < granted.cBuffers; ++i) {
        IMediaSample* sample = nullptr;
        // Samples are held until the loop ends, so each call has to give a different buffer.
        // AM_GBF_NOWAIT turns a shortage into a failure instead of an endless wait.
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(sample->GetPointer(&data), S_OK);
        // GetPointer returns the address after the prefix, so the prefix is subtracted before
        // testing the alignment. With alignment 64 and prefix 16, the data starts 16 bytes past a
        // multiple of 64.
        EXPECT_EQ((reinterpret_cast<uintptr_t>(data) - static_cast<uintptr_t>(request.cbPrefix)) %
                      static_cast<uintptr_t>(request.cbAlign),
                  0u);
        EXPECT_EQ(sample->GetSize(), granted.cbBuffer);
        for (IMediaSample* other : samples) {
            BYTE* other_data = nullptr;
            other->GetPointer(&other_data);
            // Buffers may come in any address order, so the lower address is subtracted from the
            // higher. The distance must cover the data and one prefix, 1008 + 16 = 1024 in the
            // prefixed case.
            EXPECT_GE(data > other_data ? data - other_data : other_data - data, granted.cbBuffer + request.cbPrefix);
        }
        samples.push_back(sample);
    }
    for (IMediaSample* sample : samples) {
        sample->Release();
    }
    allocator->Decommit();
}

// 153600 is already a multiple of 16 and stays as it is, while 1000 grows to 1024 for alignment
// 64. Alignments 0 and 24 are refused because neither is a power of two.
INSTANTIATE_TEST_SUITE_P(Requests, AllocatorProperties,
                         ::testing::Values(PropertiesCase{{4, 1000, 1, 0}, S_OK, 1000},
                                           PropertiesCase{{2, 1000, 64, 0}, S_OK, 1024},
                                           PropertiesCase{{3, 1000, 64, 16}, S_OK, 1008},
                                           PropertiesCase{{1, 153600, 16, 0}, S_OK, 153600},
                                           PropertiesCase{{2, 1000, 0, 0}, VFW_E_BADALIGN, 0},
                                           PropertiesCase{{2, 1000, 24, 0}, VFW_E_BADALIGN, 0},
                                           PropertiesCase{{-1, 1000, 1, 0}, E_INVALIDARG, 0},
                                           PropertiesCase{{2, -5, 1, 0}, E_INVALIDARG, 0}));

TEST(Allocator, CommitProtocol) {
    ComPtr<IMemAllocator> allocator = new_allocator();
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
    // Without a commit the call must fail at once, even though flags of 0 permit waiting; a wait
    // here would hang the test.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    ALLOCATOR_PROPERTIES wanted = {1, 256, 1, 0};
    ALLOCATOR_PROPERTIES granted;
    EXPECT_EQ(allocator->SetProperties(nullptr, &granted), E_POINTER);
    EXPECT_EQ(allocator->SetProperties(&wanted, nullptr), E_POINTER);
    ASSERT_EQ(allocator->SetProperties(&wanted, &granted), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&wanted, &granted), VFW_E_ALREADY_COMMITTED);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    IMediaSample* second = nullptr;
    // The only buffer is out, so AM_GBF_NOWAIT is essential: this thread is also the one that
    // would have to return it.
    EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // Decommit succeeds with a sample still out, but the memory remains in use, so new properties
    // are refused until that sample comes back.
    EXPECT_EQ(allocator->SetProperties(&wanted, &granted), VFW_E_BUFFERS_OUTSTANDING);
    sample->Release();
    EXPECT_EQ(allocator->SetProperties(&wanted, &granted), S_OK);
    EXPECT_EQ(allocator->GetProperties(nullptr), E_POINTER);
    EXPECT_EQ(allocator->ReleaseBuffer(nullptr), E_POINTER);
}

TEST(Allocator, WaitingGetBufferWakesOnReturnAndOnDecommit) {
    ComPtr<IMemAllocator> allocator = committed_allocator(1, 64);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    HRESULT waited = E_FAIL;
    IMediaSample* got = nullptr;
    std::thread waiter([&] { waited = allocator->GetBuffer(&got, nullptr, nullptr, 0); });
    held->Release();  // the waiter gets this buffer, whenever it started waiting
    // The join must come before waited and got are read, because nothing else orders the two
    // threads' access to them.
    waiter.join();
    ASSERT_EQ(waited, S_OK);
    ASSERT_NE(got, nullptr);

    // The first waiter's sample still occupies the only buffer, so no buffer can satisfy this
    // call. The result is the same in either order: Decommit wakes a waiting call, and a call made
    // after it finds the allocator uncommitted.
    std::thread blocked([&] { waited = allocator->GetBuffer(&held, nullptr, nullptr, 0); });
    allocator->Decommit();
    blocked.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    got->Release();
}

TEST(Allocator, OutlivesItsLastReferenceWhileASampleIsOut) {
    const LONG before = CBaseObject::ObjectsActive();
    IMediaSample* sample = nullptr;
    {
        ComPtr<IMemAllocator> allocator = committed_allocator(2, 64);
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        // The scope's end then drops the test's last allocator reference while the sample is still
        // out.
        allocator->Decommit();
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1) << "the sample keeps its allocator";
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    data[63] = 0x5A;  // the buffer is still there
    // Returning the last sample must release the allocator as well, which brings the object count
    // back to its starting value.
    sample->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(MediaSample, TimesAndLengths) {
    ComPtr<IMemAllocator> allocator = committed_allocator(1, 100);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->GetTime(nullptr, &stop), E_POINTER);
    REFERENCE_TIME set_start = 1234;
    REFERENCE_TIME set_stop = 5678;
    // With no stop time, GetTime answers with a success code and reports start plus one, here 1234
    // + 1 = 1235.
    ASSERT_EQ(sample->SetTime(&set_start, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 1234);
    EXPECT_EQ(stop, 1235);
    ASSERT_EQ(sample->SetTime(&set_start, &set_stop), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, 5678);
    // A null start clears both times, so the sample reports no time at all again.
    ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG media_start = 0;
    LONGLONG media_stop = 0;
    EXPECT_EQ(sample->GetMediaTime(&media_start, &media_stop), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG set_media_start = 10;
    LONGLONG set_media_stop = 20;
    // Media times are stricter than stream times: a start without a stop is refused.
    EXPECT_EQ(sample->SetMediaTime(&set_media_start, nullptr), E_POINTER);
    ASSERT_EQ(sample->SetMediaTime(&set_media_start, &set_media_stop), S_OK);
    ASSERT_EQ(sample->GetMediaTime(&media_start, &media_stop), S_OK);
    EXPECT_EQ(media_start, 10);
    EXPECT_EQ(media_stop, 20);

    // The valid range is 0 to the buffer size inclusive: with 100 bytes, -1 and 101 are refused
    // and 100 is accepted.
    EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    ASSERT_EQ(sample->SetActualDataLength(100), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 100);
    EXPECT_EQ(sample->GetPointer(nullptr), E_POINTER);
    sample->Release();
}

TEST(MediaSample, FlagsTypeAndPropertiesAreClearedWhenTheBufferIsReused) {
    ComPtr<IMemAllocator> allocator = committed_allocator(1, 100);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    CMediaType audio(&MEDIATYPE_Audio);
    ASSERT_EQ(sample->SetMediaType(&audio), S_OK);
    // GetMediaType hands out a copy that belongs to the caller, hence the DeleteMediaType below.
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    EXPECT_TRUE(CMediaType(*type) == audio);
    DeleteMediaType(type);
    REFERENCE_TIME start = 7;
    sample->SetTime(&start, &start);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(TRUE);
    sample->SetDiscontinuity(TRUE);
    sample->SetActualDataLength(50);
    EXPECT_EQ(sample->IsSyncPoint(), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_OK);
    EXPECT_EQ(sample->IsDiscontinuity(), S_OK);

    ComPtr<IMediaSample2> sample2;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, sample2.put_void()), S_OK);
    AM_SAMPLE2_PROPERTIES props;
    ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(props.cbData, sizeof(props));
    EXPECT_EQ(props.lActual, 50);
    EXPECT_EQ(props.tStart, 7);
    // The mask limits the comparison to these six flags, so others may hold any value. The two
    // time flags follow from SetTime with both ends given, and the type flag from SetMediaType.
    EXPECT_EQ(props.dwSampleFlags & (AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY |
                                     AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_TYPECHANGED),
              static_cast<DWORD>(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY |
                                 AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_TYPECHANGED));
    ASSERT_NE(props.pMediaType, nullptr);
    // This pointer refers to the sample's own media type, so it is not freed here, unlike the copy
    // from GetMediaType.
    EXPECT_TRUE(CMediaType(*props.pMediaType) == audio);
    EXPECT_EQ(props.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
    // Four bytes cover only the leading cbData field, too little for a property update.
    EXPECT_EQ(sample2->SetProperties(4, reinterpret_cast<const BYTE*>(&props)), E_INVALIDARG);
    props.lActual = 101;
    EXPECT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample2->GetProperties(sizeof(props), nullptr), E_POINTER);
    // Both interfaces hold a reference to the same sample, and both must go before the buffer
    // returns. Otherwise the GetBuffer below, which may wait, would never come back.
    sample2.reset();
    sample->Release();

    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME stop = 0;
    // With a single buffer this is the one used above, so any time, flag, length or type still set
    // would be left over from its previous use.
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(sample->GetActualDataLength(), 0);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    sample->Release();
}

}  // namespace
}  // namespace graph_tests
