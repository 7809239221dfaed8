// The application example of the developer guide (packaging/DEVELOPING.md), compiled and run
// by the module tests. The guide shows the lines between the two marker comments; a test
// checks that they match.
#include "dsfilter/readme_sample.h"

// README sample begin
#include <windows.h>
#include <dshow.h>

#include "tarvelo/isonrelsetting.h"

// Frees a media type handed out by IAMStreamConfig::GetFormat.
static void free_media_type(AM_MEDIA_TYPE* type) {
    if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
    if (type->pUnk != nullptr) type->pUnk->Release();
    CoTaskMemFree(type);
}

// Puts the resampler between upstream (an audio output pin) and renderer (an input pin) of a
// stopped graph, converting to 16-bit 48 kHz with the input's channels, and turns on PTS
// regulation. On success *resampler holds the filter.
HRESULT insert_resampler(IGraphBuilder* graph, IPin* upstream, IPin* renderer,
                         IBaseFilter** resampler) {
    IBaseFilter* filter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) return hr;  // REGDB_E_CLASSNOTREG: regsvr32 TarveloResampler.ax first
    IPin* input = nullptr;
    IPin* output = nullptr;
    IAMStreamConfig* config = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    if (SUCCEEDED(hr = graph->AddFilter(filter, L"Tarvelo Audio Resampler")) &&
        SUCCEEDED(hr = filter->FindPin(L"In", &input)) &&
        SUCCEEDED(hr = filter->FindPin(L"Out", &output)) &&
        SUCCEEDED(hr = graph->ConnectDirect(upstream, input, nullptr)) &&
        SUCCEEDED(hr = output->QueryInterface(IID_IAMStreamConfig,
                                              reinterpret_cast<void**>(&config))) &&
        // Before the output is connected, GetFormat reports the input's format.
        SUCCEEDED(hr = config->GetFormat(&type))) {
        // The filter takes channels, bits, rate, float-ness and speaker mask from the
        // proposal and builds the rest itself.
        auto* format = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
        format->wBitsPerSample = 16;
        format->nSamplesPerSec = 48000;
        hr = config->SetFormat(type);
        free_media_type(type);
        if (SUCCEEDED(hr)) hr = graph->ConnectDirect(output, renderer, nullptr);
    }
    ISonrelSetting* settings = nullptr;
    if (SUCCEEDED(hr) && SUCCEEDED(hr = filter->QueryInterface(
                             IID_ISonrelSetting, reinterpret_cast<void**>(&settings)))) {
        hr = settings->SetSetting(SONREL_SETTING_PTS_REGULATION, TRUE);
        settings->Release();
    }
    if (config != nullptr) config->Release();
    if (output != nullptr) output->Release();
    if (input != nullptr) input->Release();
    if (SUCCEEDED(hr)) {
        *resampler = filter;
    } else {
        graph->RemoveFilter(filter);
        filter->Release();
    }
    return hr;
}
// README sample end
