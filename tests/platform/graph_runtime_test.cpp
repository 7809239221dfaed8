/*
 * Checks that COM can create the filter graph manager with the interfaces graph code needs, and
 * that the wave format records have their packed layout.
 */
#include "convert/wave_types.h"

#include <dshow.h>
#include <gtest/gtest.h>

namespace {

class ComApartment : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(ComApartment, FilterGraphGivesGraphBuilderAndFilterGraph2) {
    IGraphBuilder* builder = nullptr;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IGraphBuilder, reinterpret_cast<void**>(&builder)));
    ASSERT_NE(builder, nullptr);
    IFilterGraph2* graph2 = nullptr;
    EXPECT_HRESULT_SUCCEEDED(builder->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)));
    ASSERT_NE(graph2, nullptr);
    graph2->Release();
    // Release() returns the references left, so 0 shows that the IFilterGraph2 reference was given
    // back too.
    EXPECT_EQ(builder->Release(), 0u);
}

TEST(PlatformRecords, WaveRecordSizesHoldOnThisTarget) {
    // The fields add up to 18 bytes; natural alignment would pad them to 20 and shift what
    // follows.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), 40u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
    EXPECT_EQ(sizeof(REFERENCE_TIME), 8u);
}

}  // namespace
