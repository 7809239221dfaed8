// The filter as a host gets it: from TarveloResampler.ax (beside this program) through
// DllGetClassObject, or through CoCreateInstance once its factory is offered to COM, then
// used in a graph and released; afterwards the module can unload.
#include "resampler_test_support.h"

#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"

#include <gtest/gtest.h>

#include <string>

using namespace filter_test;
using graph_support::ComPtr;
using graph_support::find_pin;

namespace {

std::wstring module_beside_program() {
    wchar_t program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring path(program, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"TarveloResampler.ax";
}

// Loads the module anew for each test and asks it at the end whether it can unload, so one
// forgotten reference fails the test that kept it. The com member is built before SetUp and
// destroyed after TearDown, so it spans the module's whole stay in the process.
class FilterModule : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryW(module_beside_program().c_str());
        ASSERT_NE(module, nullptr) << "TarveloResampler.ax must be beside the test program";
        // The address passes through void* because some compilers warn about a direct cast between
        // unrelated function pointer types.
        get_class_object = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        can_unload_now = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
        ASSERT_NE(get_class_object, nullptr);
        ASSERT_NE(can_unload_now, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, so either pointer may still be
        // null here. The question must come before FreeLibrary, since the function lives in the
        // library being freed.
        if (can_unload_now != nullptr) {
            EXPECT_EQ(can_unload_now(), S_OK) << "every object of the module is released";
        }
        if (module != nullptr) FreeLibrary(module);
    }
    // Returns an empty pointer when a step fails. The checks are EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value; callers test the result themselves.
    ComPtr<IBaseFilter> create_filter() {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(get_class_object(CLSID_TarveloResampler, IID_IClassFactory, factory.put_void()), S_OK);
        ComPtr<IBaseFilter> filter;
        if (factory) {
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
        }
        return filter;
    }

    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(WINAPI*)();
    ComScope com;
    HMODULE module = nullptr;
    GetClassObject get_class_object = nullptr;
    CanUnloadNow can_unload_now = nullptr;
};

TEST_F(FilterModule, FilterFromTheFactoryHasItsInterfacesAndKeepsTheModuleLoaded) {
    {
        ComPtr<IBaseFilter> filter = create_filter();
        ASSERT_TRUE(filter);
        // The factory was a local of create_filter and has been released by now, so the filter is
        // what holds the module.
        EXPECT_EQ(can_unload_now(), S_FALSE) << "a live filter keeps the module";
        CLSID clsid = {};
        ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TarveloResampler));
        ComPtr<ISonrelSetting> setting = filter.as<ISonrelSetting>(IID_ISonrelSetting);
        ASSERT_TRUE(setting);
        // Written as 9 and read back as TRUE, which is 1: the setting behaves as a flag and does
        // not keep the number.
        EXPECT_EQ(setting->SetSetting(1, 9), S_OK);
        BOOL value = FALSE;
        EXPECT_EQ(setting->GetSetting(1, &value), S_OK);
        EXPECT_EQ(value, TRUE);
        ComPtr<ISpecifyPropertyPages> pages = filter.as<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
        ASSERT_TRUE(pages);
        CAUUID list = {};
        ASSERT_EQ(pages->GetPages(&list), S_OK);
        EXPECT_TRUE(IsEqualGUID(list.pElems[0], CLSID_TarveloResamplerPropertyPage));
        // GetPages hands over an array from the COM task allocator, and the caller has to free it.
        CoTaskMemFree(list.pElems);
        ComPtr<IPin> output = find_pin(filter.get(), PINDIR_OUTPUT);
        ASSERT_TRUE(output);
        EXPECT_TRUE(output.as<IAMStreamConfig>(IID_IAMStreamConfig));
        ComPtr<IPin> input = find_pin(filter.get(), PINDIR_INPUT);
        EXPECT_TRUE(input.as<IKsPropertySet>(IID_IKsPropertySet));
    }
}

TEST_F(FilterModule, FilterFromTheModuleConvertsInAGraph) {
    {
        graph_support::TestGraph graph;
        ASSERT_TRUE(graph.ok());
        const CMediaType input = plain_type(2, 16, 44100);
        std::vector<graph_support::PushBuffer> script;
        for (int i = 0; i < 10; ++i) {
            // At 4 bytes a frame, 17640 bytes are 4410 frames, or 100 ms at 44.1 kHz. The stamps
            // advance by 1000000 units of 100 ns to match, so the ten buffers form one second
            // without gaps, starting at 1 s.
            script.push_back(graph_support::timed_pattern_buffer(static_cast<uint64_t>(i) * 17640, 17640,
                                                                 10000000 + i * 1000000, 11000000 + i * 1000000));
        }
        ComPtr<IBaseFilter> source = graph_support::PushSource::create(input, script);
        ComPtr<IBaseFilter> resampler = create_filter();
        graph_support::RecordingSink* sink_self = nullptr;
        ComPtr<IBaseFilter> sink = graph_support::RecordingSink::create({}, &sink_self);
        ASSERT_EQ(graph.add(source.get(), L"source"), S_OK);
        ASSERT_EQ(graph.add(resampler.get(), L"resampler"), S_OK);
        ASSERT_EQ(graph.add(sink.get(), L"sink"), S_OK);
        ASSERT_EQ(graph.connect_direct(source.get(), resampler.get()), S_OK);
        ASSERT_EQ(graph.connect_direct(resampler.get(), sink.get()), S_OK);
        CMediaType output = plain_type(2, 16, 48000);
        // The output is already connected here, so this call changes the format of a live
        // connection. It comes before run, so the whole stream is converted to 48 kHz.
        ASSERT_EQ(find_pin(resampler.get(), PINDIR_OUTPUT).as<IAMStreamConfig>(IID_IAMStreamConfig)->SetFormat(&output),
                  S_OK);
        ASSERT_EQ(graph.run(), S_OK);
        // Counting bytes makes sense only after the end of stream has arrived; before that the
        // sink may hold part of the output.
        ASSERT_TRUE(sink_self->wait_for_end_of_stream(1, 10000));
        // One second of 44.1 kHz becomes (nearly) one second of 48 kHz.
        const size_t frames = sink_self->all_bytes().size() / 4;
        // A frame is 4 bytes, two channels of 16 bits. The exact ratio gives 44100 x 48000 / 44100
        // = 48000 frames, the upper limit; the lower one leaves room for frames not delivered at
        // the end.
        EXPECT_GT(frames, 47000u);
        EXPECT_LE(frames, 48000u);
        // The graph stops before it lets go of its filters, because the pins of an active filter
        // refuse to disconnect.
        graph.stop();
        graph.release();
    }
}

TEST_F(FilterModule, OfferedFactoryLetsCoCreateInstanceFindTheFilter) {
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get_class_object(CLSID_TarveloResampler, IID_IClassFactory, factory.put_void()), S_OK);
        DWORD cookie = 0;
        // Registering the factory in this process lets CoCreateInstance find the class without a
        // registry entry. The cookie identifies the registration and is needed to take it back.
        ASSERT_EQ(CoRegisterClassObject(CLSID_TarveloResampler, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie),
                  S_OK);
        ComPtr<IBaseFilter> filter;
        // This check is not fatal, so a failed creation does not return early past the revocation
        // below.
        EXPECT_EQ(CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   filter.put_void()),
                  S_OK);
        EXPECT_TRUE(filter.as<ISonrelSetting>(IID_ISonrelSetting));
        filter.reset();
        // COM keeps its own reference to the factory until this call. Without it that reference
        // would outlast the FreeLibrary in TearDown and point into unloaded code.
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    }
}

}  // namespace
