// One play-to-end-then-Stop run, as an application developer writes it, in a process of its
// own: scripts/soak starts it hundreds of times, because timing-sensitive hangs show in
// fresh processes and hide in loops inside one.
//   tarvelo_stop_stress FILTER.ax INPUT.wav
// RenderFile builds the graph with the platform's DirectSound Renderer (and its clock); the
// README's insert_resampler puts the filter between the renderer and what fed it, asks for
// 16-bit 48 kHz and turns PTS regulation on; then Run, WaitForCompletion, Stop at once.
// The module is loaded from FILTER.ax and its class object registered for this process only,
// so runs side by side never touch the registry. Exit status 0 when the run stopped, 1 when a
// step failed (the step is printed); a hang is the caller's timeout.
#include "dsfilter/readme_sample.h"
#include "tarvelo/isonrelsetting.h"

#include <windows.h>
#include <dshow.h>

#include <cstdio>

namespace {

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Up to five graphs, a tenth of a second more apart each time: three in a row once failed in
// 1 of 60 runs with fifteen processes starting side by side.
constexpr int kRenderAttempts = 5;

int fail(const char* step, HRESULT hr) {
    std::fprintf(stderr, "stop_stress: %s failed: 0x%08lx\n", step, static_cast<unsigned long>(hr));
    return 1;
}

// The renderer's input pin and the pin connected to it; both null when there is none.
HRESULT find_renderer_input(IGraphBuilder* graph, IPin** renderer_input, IPin** upstream) {
    *renderer_input = nullptr;
    *upstream = nullptr;
    IEnumFilters* filters = nullptr;
    HRESULT hr = graph->EnumFilters(&filters);
    if (FAILED(hr)) return hr;
    IBaseFilter* filter = nullptr;
    while (*renderer_input == nullptr && filters->Next(1, &filter, nullptr) == S_OK) {
        CLSID clsid = {};
        if (SUCCEEDED(filter->GetClassID(&clsid)) && IsEqualCLSID(clsid, CLSID_DSoundRender)) {
            IEnumPins* pins = nullptr;
            if (SUCCEEDED(filter->EnumPins(&pins))) {
                IPin* pin = nullptr;
                while (*renderer_input == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
                    PIN_DIRECTION direction = PINDIR_OUTPUT;
                    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
                        SUCCEEDED(pin->ConnectedTo(upstream))) {
                        *renderer_input = pin;
                    } else {
                        pin->Release();
                    }
                }
                pins->Release();
            }
        }
        filter->Release();
    }
    filters->Release();
    return *renderer_input != nullptr ? S_OK : VFW_E_NOT_FOUND;
}

int run(const wchar_t* module_path, const wchar_t* input_path) {
    HMODULE module = LoadLibraryW(module_path);
    if (module == nullptr) return fail("LoadLibrary", HRESULT_FROM_WIN32(GetLastError()));
    const auto get_class_object = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (get_class_object == nullptr) return fail("GetProcAddress", E_NOINTERFACE);
    IClassFactory* factory = nullptr;
    HRESULT hr = get_class_object(CLSID_TarveloResampler, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return fail("DllGetClassObject", hr);
    DWORD cookie = 0;
    hr = CoRegisterClassObject(CLSID_TarveloResampler, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    if (FAILED(hr)) return fail("CoRegisterClassObject", hr);

    // Wine's splitter now and then fails to build the graph under load, before our filter is
    // in it (VFW_E_CANNOT_RENDER): a new graph is tried then.
    IGraphBuilder* graph = nullptr;
    for (int attempt = 0; attempt < kRenderAttempts; ++attempt) {
        hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph));
        if (FAILED(hr)) return fail("CoCreateInstance(FilterGraph)", hr);
        hr = graph->RenderFile(input_path, nullptr);
        if (SUCCEEDED(hr)) break;
        graph->Release();
        graph = nullptr;
        Sleep(100 * (attempt + 1));
    }
    if (graph == nullptr) return fail("RenderFile", hr);
    int status = 0;
    IPin* renderer_input = nullptr;
    IPin* upstream = nullptr;
    IBaseFilter* resampler = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    if (FAILED(hr = find_renderer_input(graph, &renderer_input, &upstream))) {
        status = fail("finding the DirectSound Renderer", hr);
    } else if (FAILED(hr = graph->Disconnect(renderer_input)) || FAILED(hr = graph->Disconnect(upstream))) {
        status = fail("Disconnect", hr);
    } else if (FAILED(hr = insert_resampler(graph, upstream, renderer_input, &resampler))) {
        status = fail("insert_resampler", hr);
    } else if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) ||
               FAILED(hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)))) {
        status = fail("QueryInterface", hr);
    } else if (FAILED(hr = control->Run())) {
        status = fail("Run", hr);
    } else {
        long code = 0;
        hr = events->WaitForCompletion(30000, &code);
        if (FAILED(hr)) status = fail("WaitForCompletion", hr);
        // Stop at once, whatever the wait said: this is the call that must never hang.
        hr = control->Stop();
        if (FAILED(hr)) status = fail("Stop", hr);
    }
    if (events != nullptr) events->Release();
    if (control != nullptr) control->Release();
    if (resampler != nullptr) resampler->Release();
    if (upstream != nullptr) upstream->Release();
    if (renderer_input != nullptr) renderer_input->Release();
    graph->Release();
    CoRevokeClassObject(cookie);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvelo_stop_stress FILTER.ax INPUT.wav\n");
        return 2;
    }
    // The runner tells a run Wine never started from one that hung in a graph by this line.
    std::fprintf(stderr, "stop_stress: started\n");
    std::fflush(stderr);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return fail("CoInitializeEx", E_FAIL);
    const int status = run(argv[1], argv[2]);
    CoUninitialize();
    return status;
}
