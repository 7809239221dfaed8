/*
 * Pins the memory image of the wave format types: the byte order and packing of the extensible
 * record, and the two subformat GUIDs, which on Windows must also equal the platform's own.
 */
#include "convert/wave_types.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

TEST(WaveTypes, ExtensibleRecordIsLittleEndianOnTheWire) {
    WAVEFORMATEXTENSIBLE record{};
    record.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    record.Format.nChannels = 2;
    record.Format.nSamplesPerSec = 48000;
    record.Format.nAvgBytesPerSec = 192000;
    record.Format.nBlockAlign = 4;
    record.Format.wBitsPerSample = 16;
    record.Format.cbSize = 22;
    record.Samples.wValidBitsPerSample = 16;
    record.dwChannelMask = 0x3;
    record.SubFormat = tarvelo::kSubFormatIeeeFloat;

    // The record must be exactly 40 bytes without padding, or later fields would shift. As a check
    // on byte order, 48000 is 0xBB80 and appears as 80 BB 00 00.
    const std::array<uint8_t, 40> expected = {
        0xFE, 0xFF, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE, 0x02, 0x00, 0x04, 0x00,
        0x10, 0x00, 0x16, 0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00,
        // {00000003-0000-0010-8000-00AA00389B71}
        0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
        0x9B, 0x71};
    std::array<uint8_t, 40> bytes{};
    std::memcpy(bytes.data(), &record, sizeof record);
    EXPECT_EQ(bytes, expected);
}

TEST(WaveTypes, SubFormatGuidsDifferOnlyInTheirFirstWord) {
    EXPECT_FALSE(tarvelo::same_guid(tarvelo::kSubFormatPcm, tarvelo::kSubFormatIeeeFloat));
    // Starting from the float GUID and replacing only Data1 shows that the remaining fields match
    // those of PCM.
    GUID pcm = tarvelo::kSubFormatIeeeFloat;
    pcm.Data1 = 1;
    EXPECT_TRUE(tarvelo::same_guid(pcm, tarvelo::kSubFormatPcm));
}

#ifdef _WIN32
TEST(WaveTypes, EngineGuidsEqualThePlatformSubtypes) {
    EXPECT_TRUE(tarvelo::same_guid(tarvelo::kSubFormatPcm, KSDATAFORMAT_SUBTYPE_PCM));
    EXPECT_TRUE(tarvelo::same_guid(tarvelo::kSubFormatIeeeFloat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
}
#endif

}  // namespace
