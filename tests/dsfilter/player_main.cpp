// Plays files as a media player does: for every file a new graph, the filter added before
// RenderFile, nothing configured on it. Whatever the user stored for new filters is all that
// steers it.
//   tarvelo_player FILTER.ax OUT_PREFIX FILE...
// For each file it prints one line
//   FILE: in <format> out <format> grabbed <format> renderer <DirectSound|other> source <why>
//         bytes <n> gap <100 ns> backwards <n>
// (gap: the largest distance between an output sample's start and the previous one's stop;
// backwards: how many output samples started before the previous one).
// and writes what reached the renderer as OUT_PREFIX<index>.wav: after RenderFile a Sample
// Grabber is put between the filter and the renderer (connected the way the graph connected
// them) and the graph runs to its end without a clock. Exit status 0 when every file played,
// 1 when a step failed (the step is printed).
#include "dsfilter/user_defaults.h"
#include "tarvelo/isonrelsetting.h"

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

EXTERN_C const CLSID CLSID_SampleGrabber;

namespace {

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

int fail(const wchar_t* file, const char* step, HRESULT hr) {
    std::fprintf(stderr, "tarvelo_player: %ls: %s failed: 0x%08lx\n", file, step, static_cast<unsigned long>(hr));
    return 1;
}

template <typename T>
void release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The filter's pin of one direction (one reference), or null.
IPin* pin_of(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_OUTPUT;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) found = pin;
        else pin->Release();
    }
    pins->Release();
    return found;
}

// "2 ch 16-bit int 48000 Hz", from a connection's format block.
std::string describe(const AM_MEDIA_TYPE& type) {
    if (type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) return "none";
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    bool float_samples = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && type.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE))
        float_samples = IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat,
                                    MEDIASUBTYPE_IEEE_FLOAT) != FALSE;
    char text[96];
    std::snprintf(text, sizeof text, "%d ch %d-bit %s %lu Hz", format->nChannels, format->wBitsPerSample,
                  float_samples ? "float" : "int", static_cast<unsigned long>(format->nSamplesPerSec));
    return text;
}

void free_type(AM_MEDIA_TYPE& type) {
    if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    if (type.pUnk != nullptr) type.pUnk->Release();
    type = AM_MEDIA_TYPE{};
}

// Collects every buffer the grabber passes, on the streaming thread.
class ByteCollector final : public ISampleGrabberCB {
public:
    ByteCollector() { InitializeCriticalSection(&m_lock); }
    ~ByteCollector() { DeleteCriticalSection(&m_lock); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack of the run that uses it: references are not counted.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        BYTE* data = nullptr;
        if (sample == nullptr || FAILED(sample->GetPointer(&data))) return S_OK;
        const long length = sample->GetActualDataLength();
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = sample->GetTime(&start, &stop) == S_OK;
        EnterCriticalSection(&m_lock);
        if (data != nullptr && length > 0) m_bytes.insert(m_bytes.end(), data, data + length);
        if (timed) {
            if (m_timed) {
                const REFERENCE_TIME gap = start > m_last_stop ? start - m_last_stop : m_last_stop - start;
                if (gap > m_largest_gap) m_largest_gap = gap;
                if (start < m_last_start) ++m_backwards;
            }
            m_timed = true;
            m_last_start = start;
            m_last_stop = stop;
        }
        LeaveCriticalSection(&m_lock);
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return S_OK; }
    // The largest distance between a sample's start and the previous one's stop, and how
    // many samples started before the previous one (100 ns units, counts).
    REFERENCE_TIME largest_gap() {
        EnterCriticalSection(&m_lock);
        const REFERENCE_TIME gap = m_largest_gap;
        LeaveCriticalSection(&m_lock);
        return gap;
    }
    long backwards() {
        EnterCriticalSection(&m_lock);
        const long count = m_backwards;
        LeaveCriticalSection(&m_lock);
        return count;
    }
    std::vector<uint8_t> bytes() {
        EnterCriticalSection(&m_lock);
        std::vector<uint8_t> copy = m_bytes;
        LeaveCriticalSection(&m_lock);
        return copy;
    }

private:
    CRITICAL_SECTION m_lock;
    std::vector<uint8_t> m_bytes;
    bool m_timed = false;
    REFERENCE_TIME m_last_start = 0;
    REFERENCE_TIME m_last_stop = 0;
    REFERENCE_TIME m_largest_gap = 0;
    long m_backwards = 0;
};

bool write_wav(const std::wstring& path, const AM_MEDIA_TYPE& type, const std::vector<uint8_t>& data) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) return false;
    const auto put32 = [file](uint32_t value) { std::fwrite(&value, 4, 1, file); };
    const uint32_t format_bytes = type.cbFormat;
    put32(0x46464952);  // "RIFF"
    put32(static_cast<uint32_t>(4 + 8 + format_bytes + 8 + data.size()));
    put32(0x45564157);  // "WAVE"
    put32(0x20746d66);  // "fmt "
    put32(format_bytes);
    std::fwrite(type.pbFormat, 1, format_bytes, file);
    put32(0x61746164);  // "data"
    put32(static_cast<uint32_t>(data.size()));
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
    return std::fclose(file) == 0;
}

const char* source_name(IBaseFilter* filter) {
    IResamplerFormatSource* source = nullptr;
    if (FAILED(filter->QueryInterface(IID_IResamplerFormatSource, reinterpret_cast<void**>(&source)))) return "?";
    OutputFormatSource why = OutputFormatSource::input;
    WAVEFORMATEXTENSIBLE record{};
    const HRESULT hr = source->GetFormatSource(&why, &record);
    source->Release();
    if (FAILED(hr)) return "?";
    switch (why) {
    case OutputFormatSource::input: return "input";
    case OutputFormatSource::user_default: return "default";
    case OutputFormatSource::default_refused: return "default-refused";
    case OutputFormatSource::application: return "application";
    }
    return "?";
}

// Runs until the graph reports the end, at most 60 s.
HRESULT run_to_end(IGraphBuilder* graph) {
    IMediaFilter* media_filter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    HRESULT hr = graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&media_filter));
    if (SUCCEEDED(hr)) hr = media_filter->SetSyncSource(nullptr);
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    if (SUCCEEDED(hr)) hr = control->Run();
    if (SUCCEEDED(hr)) {
        const DWORD deadline = GetTickCount() + 60000;
        hr = VFW_E_TIMEOUT;
        while (GetTickCount() < deadline) {
            long code = 0;
            LONG_PTR first = 0, second = 0;
            const HRESULT got = events->GetEvent(&code, &first, &second, 200);
            if (got == S_OK) {
                events->FreeEventParams(code, first, second);
                if (code == EC_COMPLETE) {
                    hr = S_OK;
                    break;
                }
                if (code == EC_ERRORABORT) {
                    hr = static_cast<HRESULT>(first);
                    break;
                }
            }
        }
        control->Stop();
    }
    release(events);
    release(control);
    release(media_filter);
    return hr;
}

int play(const wchar_t* file, const std::wstring& output_path) {
    IGraphBuilder* graph = nullptr;
    IBaseFilter* resampler = nullptr;
    HRESULT hr = S_OK;
    // Wine's splitter now and then fails to build a graph under load: a new one is tried then,
    // as a player would on the next attempt to open the file.
    for (int attempt = 0; attempt < 5; ++attempt) {
        hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph));
        if (FAILED(hr)) return fail(file, "CoCreateInstance(FilterGraph)", hr);
        hr = CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&resampler));
        if (FAILED(hr)) return fail(file, "CoCreateInstance(TarveloResampler)", hr);
        hr = graph->AddFilter(resampler, L"Tarvelo Audio Resampler");
        if (SUCCEEDED(hr)) hr = graph->RenderFile(file, nullptr);
        if (SUCCEEDED(hr)) break;
        release(resampler);
        release(graph);
        Sleep(100 * (attempt + 1));
    }
    if (graph == nullptr) return fail(file, "RenderFile", hr);

    int status = 0;
    IPin* input = pin_of(resampler, PINDIR_INPUT);
    IPin* output = pin_of(resampler, PINDIR_OUTPUT);
    IPin* renderer_input = nullptr;
    IBaseFilter* grabber_filter = nullptr;
    ISampleGrabber* grabber = nullptr;
    IPin* grabber_input = nullptr;
    IPin* grabber_output = nullptr;
    ByteCollector collector;
    AM_MEDIA_TYPE in_type = {}, out_type = {}, grabbed_type = {};
    PIN_INFO renderer = {};
    CLSID renderer_class = {};
    if (input == nullptr || output == nullptr) {
        status = fail(file, "finding the filter's pins", E_FAIL);
    } else if (FAILED(hr = input->ConnectionMediaType(&in_type)) || FAILED(hr = output->ConnectionMediaType(&out_type))) {
        status = fail(file, "the filter in the played path", hr);
    } else if (FAILED(hr = output->ConnectedTo(&renderer_input)) ||
               FAILED(hr = renderer_input->QueryPinInfo(&renderer)) || renderer.pFilter == nullptr ||
               FAILED(hr = renderer.pFilter->GetClassID(&renderer_class))) {
        status = fail(file, "the renderer after the filter", hr);
    } else if (FAILED(hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                            reinterpret_cast<void**>(&grabber_filter))) ||
               FAILED(hr = grabber_filter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber))) ||
               FAILED(hr = grabber->SetCallback(&collector, 0)) || FAILED(hr = grabber->SetBufferSamples(FALSE)) ||
               FAILED(hr = graph->AddFilter(grabber_filter, L"Sample Grabber"))) {
        status = fail(file, "the Sample Grabber", hr);
    } else if ((grabber_input = pin_of(grabber_filter, PINDIR_INPUT)) == nullptr ||
               (grabber_output = pin_of(grabber_filter, PINDIR_OUTPUT)) == nullptr ||
               FAILED(hr = graph->Disconnect(output)) || FAILED(hr = graph->Disconnect(renderer_input)) ||
               FAILED(hr = graph->ConnectDirect(output, grabber_input, &out_type)) ||
               FAILED(hr = graph->ConnectDirect(grabber_output, renderer_input, nullptr)) ||
               FAILED(hr = output->ConnectionMediaType(&grabbed_type))) {
        status = fail(file, "putting the Sample Grabber before the renderer", hr);
    } else if (FAILED(hr = run_to_end(graph))) {
        status = fail(file, "playing to the end", hr);
    } else {
        const std::vector<uint8_t> bytes = collector.bytes();
        if (!write_wav(output_path, grabbed_type, bytes)) {
            status = fail(file, "writing what reached the renderer", E_FAIL);
        } else {
            std::printf("%ls: in %s out %s grabbed %s renderer %s source %s bytes %zu gap %lld backwards %ld\n",
                        file, describe(in_type).c_str(), describe(out_type).c_str(), describe(grabbed_type).c_str(),
                        IsEqualCLSID(renderer_class, CLSID_DSoundRender) ? "DirectSound" : "other",
                        source_name(resampler), bytes.size(), static_cast<long long>(collector.largest_gap()),
                        collector.backwards());
        }
    }
    free_type(in_type);
    free_type(out_type);
    free_type(grabbed_type);
    if (renderer.pFilter != nullptr) renderer.pFilter->Release();
    release(grabber_output);
    release(grabber_input);
    release(grabber);
    release(grabber_filter);
    release(renderer_input);
    release(output);
    release(input);
    release(resampler);
    release(graph);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: tarvelo_player FILTER.ax OUT_PREFIX FILE...\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return fail(argv[1], "CoInitializeEx", E_FAIL);
    int status = 0;
    HMODULE module = LoadLibraryW(argv[1]);
    const auto get_class_object =
        module != nullptr ? reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")))
                          : nullptr;
    IClassFactory* factory = nullptr;
    DWORD cookie = 0;
    // The module's class object for this process only: no registration touches the prefix.
    HRESULT hr = get_class_object != nullptr
                     ? get_class_object(CLSID_TarveloResampler, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                     : HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    if (SUCCEEDED(hr))
        hr = CoRegisterClassObject(CLSID_TarveloResampler, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    release(factory);
    if (FAILED(hr)) {
        status = fail(argv[1], "loading the filter", hr);
    } else {
        for (int i = 3; i < argc; ++i) {
            if (play(argv[i], std::wstring(argv[2]) + std::to_wstring(i - 3) + L".wav") != 0) status = 1;
        }
        CoRevokeClassObject(cookie);
    }
    CoUninitialize();
    return status;
}
