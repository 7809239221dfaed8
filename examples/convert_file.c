/* The C form of convert_file.cpp, with the conversion level as well:
 *   convert_file_c IN.wav OUT.raw RATE BITS LEVEL [MODULE.ax]
 * LEVEL 0 exact (the default), 1 high, 2 very high, set through ISonrelSetting. The graph is
 * File Source (Async) -> WAVE Parser -> the resampler -> Sample Grabber -> Null Renderer; the
 * grabber's callback writes the converted samples as headerless PCM. Every failure says which
 * step failed. */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <stdio.h>
#include <stdlib.h>

#include "tarvelo/isonrelsetting.h"

static const CLSID kWaveParser = {0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};
static const CLSID kSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
static const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

/* The grabber's callback object: a vtable and the file it writes to. It lives on main's
 * stack, longer than the graph, so its reference count is fixed. */
typedef struct Writer {
    ISampleGrabberCB face;
    FILE* out;
    int failed;
} Writer;

static HRESULT STDMETHODCALLTYPE writer_query(ISampleGrabberCB* self, REFIID iid, void** object) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ISampleGrabberCB)) {
        *object = self;
        return S_OK;
    }
    *object = NULL;
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE writer_add_ref(ISampleGrabberCB* self) { (void)self; return 2; }
static ULONG STDMETHODCALLTYPE writer_release(ISampleGrabberCB* self) { (void)self; return 1; }
static HRESULT STDMETHODCALLTYPE writer_sample(ISampleGrabberCB* self, double time, IMediaSample* sample) {
    (void)self; (void)time; (void)sample;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE writer_buffer(ISampleGrabberCB* self, double time, BYTE* data, LONG bytes) {
    Writer* writer = (Writer*)self;
    (void)time;
    if (bytes > 0 && fwrite(data, 1, (size_t)bytes, writer->out) != (size_t)bytes) writer->failed = 1;
    return S_OK;
}
static ISampleGrabberCBVtbl kWriterVtbl = {writer_query, writer_add_ref, writer_release, writer_sample, writer_buffer};

static HRESULT create_resampler(const char* module, IBaseFilter** filter) {
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
    HMODULE library;
    GetClassObject get_class_object;
    IClassFactory* factory = NULL;
    HRESULT hr;
    if (module == NULL)
        return CoCreateInstance(&CLSID_TarveloResampler, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, (void**)filter);
    if ((library = LoadLibraryA(module)) == NULL) return HRESULT_FROM_WIN32(GetLastError());
    get_class_object = (GetClassObject)(void*)GetProcAddress(library, "DllGetClassObject");
    if (get_class_object == NULL) return HRESULT_FROM_WIN32(GetLastError());
    hr = get_class_object(&CLSID_TarveloResampler, &IID_IClassFactory, (void**)&factory);
    if (FAILED(hr)) return hr;
    hr = IClassFactory_CreateInstance(factory, NULL, &IID_IBaseFilter, (void**)filter);
    IClassFactory_Release(factory);
    return hr;
}

static HRESULT add_filter(IGraphBuilder* graph, REFCLSID clsid, const wchar_t* name, IBaseFilter** filter) {
    HRESULT hr = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, (void**)filter);
    return SUCCEEDED(hr) ? IGraphBuilder_AddFilter(graph, *filter, name) : hr;
}

static HRESULT find_pin(IBaseFilter* filter, PIN_DIRECTION wanted, IPin** pin) {
    IEnumPins* pins = NULL;
    IPin* candidate = NULL;
    HRESULT hr = IBaseFilter_EnumPins(filter, &pins);
    if (FAILED(hr)) return hr;
    hr = VFW_E_NOT_FOUND;
    while (IEnumPins_Next(pins, 1, &candidate, NULL) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(IPin_QueryDirection(candidate, &direction)) && direction == wanted) {
            *pin = candidate;
            hr = S_OK;
            break;
        }
        IPin_Release(candidate);
    }
    IEnumPins_Release(pins);
    return hr;
}

static HRESULT connect_pins(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    IPin* out = NULL;
    IPin* in = NULL;
    HRESULT hr = find_pin(from, PINDIR_OUTPUT, &out);
    if (SUCCEEDED(hr)) hr = find_pin(to, PINDIR_INPUT, &in);
    if (SUCCEEDED(hr)) hr = IGraphBuilder_ConnectDirect(graph, out, in, NULL);
    if (in != NULL) IPin_Release(in);
    if (out != NULL) IPin_Release(out);
    return hr;
}

/* RATE Hz and BITS bits with the input's channels, and the level. */
static HRESULT configure(IBaseFilter* resampler, DWORD rate, WORD bits, DWORD level) {
    IPin* output = NULL;
    IAMStreamConfig* config = NULL;
    AM_MEDIA_TYPE* type = NULL;
    ISonrelSetting* settings = NULL;
    HRESULT hr = IBaseFilter_QueryInterface(resampler, &IID_ISonrelSetting, (void**)&settings);
    if (SUCCEEDED(hr)) hr = ISonrelSetting_SetSetting(settings, SONREL_SETTING_QUALITY, (BOOL)level);
    if (SUCCEEDED(hr)) hr = IBaseFilter_FindPin(resampler, L"Out", &output);
    if (SUCCEEDED(hr)) hr = IPin_QueryInterface(output, &IID_IAMStreamConfig, (void**)&config);
    if (SUCCEEDED(hr)) hr = IAMStreamConfig_GetFormat(config, &type);
    if (SUCCEEDED(hr)) {
        WAVEFORMATEX* format = (WAVEFORMATEX*)type->pbFormat;
        format->nSamplesPerSec = rate;
        format->wBitsPerSample = bits;
        hr = IAMStreamConfig_SetFormat(config, type);
        if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
        if (type->pUnk != NULL) IUnknown_Release(type->pUnk);
        CoTaskMemFree(type);
    }
    if (settings != NULL) ISonrelSetting_Release(settings);
    if (config != NULL) IAMStreamConfig_Release(config);
    if (output != NULL) IPin_Release(output);
    return hr;
}

int main(int argc, char** argv) {
    wchar_t input[MAX_PATH];
    Writer writer = {{&kWriterVtbl}, NULL, 0};
    IGraphBuilder* graph = NULL;
    IBaseFilter *source = NULL, *parser = NULL, *resampler = NULL, *grabber = NULL, *renderer = NULL;
    IFileSourceFilter* file = NULL;
    ISampleGrabber* grab = NULL;
    IMediaFilter* clock = NULL;
    IMediaControl* control = NULL;
    IMediaEvent* events = NULL;
    AM_MEDIA_TYPE audio;
    const char* step = NULL;
    LONG code = 0;
    HRESULT hr;
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: convert_file_c IN.wav OUT.raw RATE BITS LEVEL [MODULE.ax]\n");
        return 2;
    }
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, input, MAX_PATH);
    if ((writer.out = fopen(argv[2], "wb")) == NULL) {
        fprintf(stderr, "convert_file_c: creating the output file failed\n");
        return 1;
    }
    ZeroMemory(&audio, sizeof audio);
    audio.majortype = MEDIATYPE_Audio;
    if (FAILED(hr = CoInitializeEx(NULL, COINIT_MULTITHREADED))) step = "starting COM";
    else if (FAILED(hr = CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder, (void**)&graph)))
        step = "creating the filter graph";
    else if (FAILED(hr = add_filter(graph, &CLSID_AsyncReader, L"source", &source))) step = "adding the File Source";
    else if (FAILED(hr = IBaseFilter_QueryInterface(source, &IID_IFileSourceFilter, (void**)&file)) ||
             FAILED(hr = IFileSourceFilter_Load(file, input, NULL))) step = "opening the input file";
    else if (FAILED(hr = add_filter(graph, &kWaveParser, L"parser", &parser))) step = "adding the WAVE Parser";
    else if (FAILED(hr = connect_pins(graph, source, parser))) step = "connecting the parser (is it a WAV file?)";
    else if (FAILED(hr = create_resampler(argc == 7 ? argv[6] : NULL, &resampler)))
        step = "creating the resampler (registered? regsvr32 TarveloResampler.ax)";
    else if (FAILED(hr = IGraphBuilder_AddFilter(graph, resampler, L"Tarvelo Audio Resampler"))) step = "adding the resampler";
    else if (FAILED(hr = connect_pins(graph, parser, resampler))) step = "connecting the resampler's input";
    else if (FAILED(hr = configure(resampler, (DWORD)atol(argv[3]), (WORD)atoi(argv[4]), (DWORD)atoi(argv[5]))))
        step = "setting the output format and level";
    else if (FAILED(hr = add_filter(graph, &kSampleGrabber, L"grabber", &grabber))) step = "adding the Sample Grabber";
    else if (FAILED(hr = IBaseFilter_QueryInterface(grabber, &IID_ISampleGrabber, (void**)&grab)) ||
             FAILED(hr = ISampleGrabber_SetMediaType(grab, &audio)) ||
             FAILED(hr = ISampleGrabber_SetCallback(grab, &writer.face, 1))) step = "setting up the Sample Grabber";
    else if (FAILED(hr = connect_pins(graph, resampler, grabber))) step = "connecting the resampler's output";
    else if (FAILED(hr = add_filter(graph, &kNullRenderer, L"renderer", &renderer))) step = "adding the Null Renderer";
    else if (FAILED(hr = connect_pins(graph, grabber, renderer))) step = "connecting the Null Renderer";
    /* No clock: the graph runs as fast as it can instead of in real time. */
    else if (FAILED(hr = IGraphBuilder_QueryInterface(graph, &IID_IMediaFilter, (void**)&clock)) ||
             FAILED(hr = IMediaFilter_SetSyncSource(clock, NULL))) step = "removing the graph's clock";
    else if (FAILED(hr = IGraphBuilder_QueryInterface(graph, &IID_IMediaControl, (void**)&control)) ||
             FAILED(hr = IGraphBuilder_QueryInterface(graph, &IID_IMediaEvent, (void**)&events)))
        step = "getting the graph's control";
    else if (FAILED(hr = IMediaControl_Run(control))) step = "running the graph";
    else if (FAILED(hr = IMediaEvent_WaitForCompletion(events, 60000, &code)) || code != EC_COMPLETE) step = "streaming";
    if (control != NULL) IMediaControl_Stop(control);
    if (grab != NULL) {
        ISampleGrabber_SetCallback(grab, NULL, 1);
        ISampleGrabber_Release(grab);
    }
    if (events != NULL) IMediaEvent_Release(events);
    if (control != NULL) IMediaControl_Release(control);
    if (clock != NULL) IMediaFilter_Release(clock);
    if (file != NULL) IFileSourceFilter_Release(file);
    if (renderer != NULL) IBaseFilter_Release(renderer);
    if (grabber != NULL) IBaseFilter_Release(grabber);
    if (resampler != NULL) IBaseFilter_Release(resampler);
    if (parser != NULL) IBaseFilter_Release(parser);
    if (source != NULL) IBaseFilter_Release(source);
    if (graph != NULL) IGraphBuilder_Release(graph);
    CoUninitialize();
    if (fclose(writer.out) != 0 || writer.failed) step = step ? step : "writing the output file";
    if (step != NULL) {
        fprintf(stderr, "convert_file_c: %s failed (0x%08lX)\n", step, (unsigned long)(FAILED(hr) ? hr : E_FAIL));
        remove(argv[2]);
        return 1;
    }
    return 0;
}
