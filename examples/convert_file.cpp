// Converts a WAV file through the Tarvelo Audio Resampler in a DirectShow graph and hands the
// converted samples to the program, which writes them as headerless PCM:
//   convert_file IN.wav OUT.raw RATE BITS [MODULE.ax]
// The graph: File Source (Async) -> WAVE Parser -> the resampler -> Sample Grabber -> Null
// Renderer; no sound card is needed. Without MODULE the registered filter is used
// (regsvr32 TarveloResampler.ax); with it, the module is loaded from that file. Every failure
// says which step failed and with which code.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdio>
#include <cstdlib>

#include "tarvelo/isonrelsetting.h"

// Wine and Windows provide these filters; the platform's headers declare none of the ids.
static const CLSID kWaveParser = {0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};
static const CLSID kSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
static const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Receives every converted buffer on the graph's streaming thread, in order.
class SampleWriter : public ISampleGrabberCB {
public:
    explicit SampleWriter(FILE* out) : m_out(out) {}
    bool failed() const { return m_failed; }

    // IUnknown: the object lives on main's stack, longer than the graph.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *object = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // ISampleGrabberCB
    STDMETHODIMP SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
    STDMETHODIMP BufferCB(double, BYTE* data, long bytes) override {
        if (bytes > 0 && fwrite(data, 1, static_cast<size_t>(bytes), m_out) != static_cast<size_t>(bytes)) m_failed = true;
        return S_OK;
    }

private:
    FILE* m_out;
    bool m_failed = false;
};

static int fail(const char* step, HRESULT hr) {
    fprintf(stderr, "convert_file: %s failed (0x%08lX)\n", step, static_cast<unsigned long>(hr));
    return 1;
}

static void free_media_type(AM_MEDIA_TYPE* type) {
    if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
    if (type->pUnk != nullptr) type->pUnk->Release();
    CoTaskMemFree(type);
}

// The filter from the registration, or from the module file the program ships beside itself.
static HRESULT create_resampler(const char* module, IBaseFilter** filter) {
    if (module == nullptr)
        return CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
    HMODULE library = LoadLibraryA(module);
    if (library == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
    auto get_class_object = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
    if (get_class_object == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    IClassFactory* factory = nullptr;
    HRESULT hr = get_class_object(CLSID_TarveloResampler, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    factory->Release();
    return hr;  // the module stays loaded for the process
}

static HRESULT add_filter(IGraphBuilder* graph, REFCLSID clsid, const wchar_t* name, IBaseFilter** filter) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    return SUCCEEDED(hr) ? graph->AddFilter(*filter, name) : hr;
}

// The first pin of the given direction.
static HRESULT find_pin(IBaseFilter* filter, PIN_DIRECTION wanted, IPin** pin) {
    IEnumPins* pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    hr = VFW_E_NOT_FOUND;
    for (IPin* candidate = nullptr; pins->Next(1, &candidate, nullptr) == S_OK; candidate->Release()) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(candidate->QueryDirection(&direction)) && direction == wanted) {
            *pin = candidate;
            hr = S_OK;
            break;
        }
    }
    pins->Release();
    return hr;
}

static HRESULT connect_pins(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    IPin* out = nullptr;
    IPin* in = nullptr;
    HRESULT hr = find_pin(from, PINDIR_OUTPUT, &out);
    if (SUCCEEDED(hr)) hr = find_pin(to, PINDIR_INPUT, &in);
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(out, in, nullptr);
    if (in != nullptr) in->Release();
    if (out != nullptr) out->Release();
    return hr;
}

// Asks the resampler's output for RATE Hz and BITS bits, the input's channels and kind.
static HRESULT set_output_format(IBaseFilter* resampler, DWORD rate, WORD bits) {
    IPin* output = nullptr;
    IAMStreamConfig* config = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    HRESULT hr = resampler->FindPin(L"Out", &output);
    if (SUCCEEDED(hr)) hr = output->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
    if (SUCCEEDED(hr)) hr = config->GetFormat(&type);  // the input's format until one is set
    if (SUCCEEDED(hr)) {
        auto* format = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
        format->nSamplesPerSec = rate;
        format->wBitsPerSample = bits;
        hr = config->SetFormat(type);
        free_media_type(type);
    }
    if (config != nullptr) config->Release();
    if (output != nullptr) output->Release();
    return hr;
}

static int convert(IGraphBuilder* graph, const wchar_t* input, DWORD rate, WORD bits, const char* module, SampleWriter* writer) {
    IBaseFilter* source = nullptr;
    IBaseFilter* parser = nullptr;
    IBaseFilter* resampler = nullptr;
    IBaseFilter* grabber = nullptr;
    IBaseFilter* renderer = nullptr;
    HRESULT hr = S_OK;
    const char* step = nullptr;
    IFileSourceFilter* file = nullptr;
    ISampleGrabber* grab = nullptr;
    IMediaFilter* clock = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    AM_MEDIA_TYPE audio = {};
    audio.majortype = MEDIATYPE_Audio;
    long code = 0;
    if (FAILED(hr = add_filter(graph, CLSID_AsyncReader, L"source", &source))) step = "adding the File Source";
    else if (FAILED(hr = source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file))) ||
             FAILED(hr = file->Load(input, nullptr))) step = "opening the input file";
    else if (FAILED(hr = add_filter(graph, kWaveParser, L"parser", &parser))) step = "adding the WAVE Parser";
    else if (FAILED(hr = connect_pins(graph, source, parser))) step = "connecting the parser (is it a WAV file?)";
    else if (FAILED(hr = create_resampler(module, &resampler))) step = "creating the resampler (registered? regsvr32 TarveloResampler.ax)";
    else if (FAILED(hr = graph->AddFilter(resampler, L"Tarvelo Audio Resampler"))) step = "adding the resampler";
    else if (FAILED(hr = connect_pins(graph, parser, resampler))) step = "connecting the resampler's input";
    else if (FAILED(hr = set_output_format(resampler, rate, bits))) step = "setting the output format";
    else if (FAILED(hr = add_filter(graph, kSampleGrabber, L"grabber", &grabber))) step = "adding the Sample Grabber";
    else if (FAILED(hr = grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grab))) ||
             FAILED(hr = grab->SetMediaType(&audio)) || FAILED(hr = grab->SetCallback(writer, 1)))
        step = "setting up the Sample Grabber";
    else if (FAILED(hr = connect_pins(graph, resampler, grabber))) step = "connecting the resampler's output";
    else if (FAILED(hr = add_filter(graph, kNullRenderer, L"renderer", &renderer))) step = "adding the Null Renderer";
    else if (FAILED(hr = connect_pins(graph, grabber, renderer))) step = "connecting the Null Renderer";
    // No clock: the graph runs as fast as it can instead of in real time.
    else if (FAILED(hr = graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&clock))) ||
             FAILED(hr = clock->SetSyncSource(nullptr))) step = "removing the graph's clock";
    else if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) ||
             FAILED(hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))))
        step = "getting the graph's control";
    else if (FAILED(hr = control->Run())) step = "running the graph";
    else if (FAILED(hr = events->WaitForCompletion(60000, &code)) || code != EC_COMPLETE) step = "streaming";
    if (control != nullptr) control->Stop();
    if (grab != nullptr) {
        grab->SetCallback(nullptr, 1);
        grab->Release();
    }
    IUnknown* held[] = {events, control, clock, file, renderer, grabber, resampler, parser, source};
    for (IUnknown* object : held)
        if (object != nullptr) object->Release();
    if (step != nullptr) return fail(step, FAILED(hr) ? hr : E_FAIL);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: convert_file IN.wav OUT.raw RATE BITS [MODULE.ax]\n");
        return 2;
    }
    wchar_t input[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, input, MAX_PATH) == 0) return fail("reading the input's name", E_INVALIDARG);
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) return fail("creating the output file", E_ACCESSDENIED);
    SampleWriter writer(out);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return fail("starting COM", hr);
    IGraphBuilder* graph = nullptr;
    int status = 0;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    if (FAILED(hr)) status = fail("creating the filter graph", hr);
    else status = convert(graph, input, static_cast<DWORD>(atol(argv[3])), static_cast<WORD>(atoi(argv[4])), argc == 6 ? argv[5] : nullptr, &writer);
    if (graph != nullptr) graph->Release();
    CoUninitialize();
    if (fclose(out) != 0 || writer.failed()) status = status ? status : fail("writing the output file", E_FAIL);
    if (status != 0) remove(argv[2]);
    return status;
}
