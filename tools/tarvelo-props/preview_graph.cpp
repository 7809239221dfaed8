/*
 * Builds a small stopped DirectShow graph around a given resampler and puts the formats of its
 * connections into words. build() works from the file towards the renderer: it adds a filter,
 * connects it to the one before, and goes on only if that worked. The pointers gathered on the way
 * stay in the members, so the destructor can clear up after a complete or a half-built graph. Once
 * built, the two kept pins answer input_format() and output_format().
 */
#include "tools/tarvelo-props/preview_graph.h"

#include <cstdio>
#include <cstring>

#include <mmreg.h>

namespace {

// Wine and Windows ship these filters without declaring all their class ids in a header.
const CLSID kWaveParser = {0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};
const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Sets the pointer to null as well, so releasing twice or releasing what was never created does
// nothing.
template <typename T>
void release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// Eight digits with the usual prefix, so E_FAIL reads 0x80004005.
std::string hresult_text(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The first pin of a filter with the given direction that is not yet connected.
IPin* free_pin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    // Next() hands over a reference with each pin. The one found keeps it for the caller; the
    // others give it back before the next step.
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted &&
            pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) {
            found = pin;
        } else {
            // ConnectedTo() returns a counted peer when the pin is already connected; it is null
            // if the direction did not match.
            release(peer);
            pin->Release();
        }
    }
    pins->Release();
    return found;
}

// Connects the two filters directly, so the graph cannot slip a converter in between, and a format
// the resampler refuses shows up as an error. The null media type leaves the choice to the pins. A
// filter without a free pin in the needed direction counts as E_FAIL.
HRESULT connect(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to, const char* what,
                std::string* error) {
    IPin* out = free_pin(from, PINDIR_OUTPUT);
    IPin* in = free_pin(to, PINDIR_INPUT);
    HRESULT hr = out != nullptr && in != nullptr ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    if (FAILED(hr)) *error = std::string("cannot connect ") + what + " (" + hresult_text(hr) + ")";
    release(out);
    release(in);
    return hr;
}

std::string connection_of(IPin* pin) {
    AM_MEDIA_TYPE type = {};
    if (pin == nullptr || FAILED(pin->ConnectionMediaType(&type))) return "not connected";
    const std::string text = describe_media_type(type);
    // The pin filled in a copy whose format block and pUnk belong to the caller. The text is made
    // first because it reads that block.
    if (type.cbFormat != 0) CoTaskMemFree(type.pbFormat);
    if (type.pUnk != nullptr) type.pUnk->Release();
    return text;
}

}  // namespace

std::string describe_media_type(const AM_MEDIA_TYPE& type) {
    // Type and size are checked before the cast, so a short or foreign format block is never read
    // as a WAVEFORMATEX.
    if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(WAVEFORMATEX)) {
        return "not a wave format";
    }
    const auto* header = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    const bool is_float = type.subtype == MEDIASUBTYPE_IEEE_FLOAT;
    char text[128];
    std::snprintf(text, sizeof(text), "%u channel%s, %u-bit %s, %lu Hz", header->nChannels,
                  header->nChannels == 1 ? "" : "s", header->wBitsPerSample,
                  is_float ? "float" : "PCM", static_cast<unsigned long>(header->nSamplesPerSec));
    std::string description = text;
    // The tag alone is not enough: the block must be long enough to hold the mask. A 5.1 format
    // may read "6 channels, 24-bit PCM, 48000 Hz, speaker mask 0x3F".
    if (header->wFormatTag == WAVE_FORMAT_EXTENSIBLE && type.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        std::snprintf(text, sizeof(text), ", speaker mask 0x%lX",
                      static_cast<unsigned long>(
                          reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(type.pbFormat)->dwChannelMask));
        description += text;
    }
    return description;
}

// Pins go before their filters and the graph goes last. Members that build() did not reach are
// null and are skipped.
PreviewGraph::~PreviewGraph() {
    release(m_resampler_input);
    release(m_resampler_output);
    release(m_renderer);
    release(m_resampler);
    release(m_parser);
    release(m_source);
    release(m_graph);
}

// Needs m_graph. When AddFilter fails, the created filter stays in *filter for the destructor to
// release.
HRESULT PreviewGraph::add(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter,
                          std::string* error) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(filter));
    if (SUCCEEDED(hr)) hr = m_graph->AddFilter(*filter, name);
    if (FAILED(hr)) {
        char narrow_name[64] = {};
        std::snprintf(narrow_name, sizeof(narrow_name), "%ls", name);
        *error = std::string("cannot add the ") + narrow_name + " filter (" + hresult_text(hr) + ")";
    }
    return hr;
}

// Call it once per object, while the members are still null. On an error it returns at once and
// leaves what exists to the destructor.
HRESULT PreviewGraph::build(const std::wstring& wav_path, IBaseFilter* resampler, std::string* error) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr)) {
        *error = "cannot create a filter graph (" + hresult_text(hr) + ")";
        return hr;
    }
    if (FAILED(hr = add(CLSID_AsyncReader, L"File Source", &m_source, error))) return hr;
    IFileSourceFilter* file_source = nullptr;
    hr = m_source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file_source));
    // The file is loaded before the first connection, because what the source can deliver is known
    // only from it.
    if (SUCCEEDED(hr)) hr = file_source->Load(wav_path.c_str(), nullptr);
    release(file_source);
    if (FAILED(hr)) {
        *error = "cannot open the input file (" + hresult_text(hr) + ")";
        return hr;
    }
    // The parser has to be connected to the file before the resampler: it learns the audio format
    // from the data and offers its output pin after that.
    if (FAILED(hr = add(kWaveParser, L"WAVE Parser", &m_parser, error))) return hr;
    if (FAILED(hr = connect(m_graph, m_source, m_parser, "the file to the WAVE parser (is it a WAV file?)", error))) {
        return hr;
    }
    m_resampler = resampler;
    // A reference of the graph's own, released in the destructor; the caller still has to release
    // the one it came with.
    m_resampler->AddRef();
    if (FAILED(hr = m_graph->AddFilter(m_resampler, L"Tarvelo Audio Resampler"))) {
        *error = "cannot add the resampler to the graph (" + hresult_text(hr) + ")";
        return hr;
    }
    if (FAILED(hr = connect(m_graph, m_parser, m_resampler,
                            "the WAVE parser to the resampler (unsupported audio format?)", error))) {
        return hr;
    }
    if (FAILED(hr = add(kNullRenderer, L"Null Renderer", &m_renderer, error))) return hr;
    if (FAILED(hr = connect(m_graph, m_resampler, m_renderer, "the resampler to the null renderer", error))) {
        return hr;
    }
    // Looked up by pin id and kept, so the formats can be read again later. A pin that is not
    // found stays null and reads as "not connected".
    m_resampler->FindPin(L"In", &m_resampler_input);
    m_resampler->FindPin(L"Out", &m_resampler_output);
    return S_OK;
}

std::string PreviewGraph::input_format() const {
    return connection_of(m_resampler_input);
}

std::string PreviewGraph::output_format() const {
    return connection_of(m_resampler_output);
}
