// Shared by the graph tests: a COM apartment, the pass-through test module loaded by name
// (as a host loads an in-process server), and helpers for audio media types.
#pragma once

#include "baseclasses/streams.h"
#include "baseclasses/testdll_transform/pass_through_control.h"
#include "graph_support/com_ptr.h"
#include "graph_support/offset_wav.h"
#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"

#include <gtest/gtest.h>

namespace graph_tests {

using graph_support::ComPtr;

// The test module sits beside the test program.
constexpr wchar_t kPassThroughModule[] = L"tarvelo_pass_through.dll";

// How long a stream of a few megabytes may take to run through a graph without a clock.
constexpr DWORD kStreamTimeoutMs = 20000;

// A media type for an audio layout, in the form the layout says (plain or extensible).
inline CMediaType audio_type(const graph_support::WaveLayout& layout) {
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(layout.is_float ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetSampleSize(layout.block_align());
    std::vector<BYTE> format = graph_support::wave_format_bytes(layout);
    type.SetFormat(format.data(), static_cast<ULONG>(format.size()));
    return type;
}

inline graph_support::WaveLayout stereo16(DWORD rate = 44100) {
    return graph_support::WaveLayout{2, rate, 16, false, false, 0};
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        m_module = LoadLibraryW(kPassThroughModule);
        ASSERT_NE(m_module, nullptr) << "cannot load " << "tarvelo_pass_through.dll, error " << GetLastError();
        m_get_class_object = reinterpret_cast<decltype(m_get_class_object)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
        m_can_unload_now = reinterpret_cast<decltype(m_can_unload_now)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
        ASSERT_NE(m_get_class_object, nullptr);
        ASSERT_NE(m_can_unload_now, nullptr);
    }

    void TearDown() override {
        CoUninitialize();
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }

    // A new pass-through filter from the module's class factory, optionally aggregated.
    ComPtr<IBaseFilter> make_transform() {
        ComPtr<IClassFactory> factory;
        EXPECT_HRESULT_SUCCEEDED(
            m_get_class_object(kPassThroughTransformClass, IID_IClassFactory, factory.put_void()));
        ComPtr<IBaseFilter> filter;
        if (factory) {
            EXPECT_HRESULT_SUCCEEDED(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()));
        }
        return filter;
    }

    static ComPtr<IPassThroughControl> control_of(const ComPtr<IBaseFilter>& filter) {
        return filter.as<IPassThroughControl>(kPassThroughControlIid);
    }

    static PassThroughCounters counters_of(const ComPtr<IBaseFilter>& filter) {
        PassThroughCounters counters = {};
        ComPtr<IPassThroughControl> control = control_of(filter);
        EXPECT_TRUE(control);
        if (control) {
            EXPECT_HRESULT_SUCCEEDED(control->GetCounters(&counters));
        }
        return counters;
    }

    HRESULT can_unload_now() const { return m_can_unload_now(); }
    HRESULT get_class_object(REFCLSID clsid, REFIID iid, void** ppv) const {
        return m_get_class_object(clsid, iid, ppv);
    }

private:
    HMODULE m_module = nullptr;
    HRESULT(STDAPICALLTYPE* m_get_class_object)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* m_can_unload_now)() = nullptr;
};

}  // namespace graph_tests
