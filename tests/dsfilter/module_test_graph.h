// A real graph of Wine's own filters around the resampler, for the tests that meet the filter
// as an application does: a WAV file written by the test, the File Source and WAVE Parser
// upstream, a Null Renderer downstream.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsfilter/module_test_support.h"

namespace module_test {

// Class ids of filters the runtime ships without declaring them in a header.
inline const CLSID kWaveParser = {0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};
inline const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// The wave header a test file carries: plain when mask is 0 and channels <= 2, else
// extensible with that mask.
struct WavFormat {
    WORD channels;
    WORD bits;
    DWORD rate;
    DWORD mask;
};

// Writes a WAV file of silence-free ramp samples; returns false if the file cannot be written.
inline bool write_test_wav(const std::wstring& path, const WavFormat& format, DWORD frames) {
    const bool extensible = format.mask != 0 || format.channels > 2;
    WAVEFORMATEXTENSIBLE record = {};
    record.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    record.Format.nChannels = format.channels;
    record.Format.nSamplesPerSec = format.rate;
    record.Format.wBitsPerSample = format.bits;
    record.Format.nBlockAlign = static_cast<WORD>(format.channels * format.bits / 8);
    record.Format.nAvgBytesPerSec = record.Format.nBlockAlign * format.rate;
    record.Format.cbSize = extensible ? 22 : 0;
    record.Samples.wValidBitsPerSample = format.bits;
    record.dwChannelMask = format.mask;
    record.SubFormat = MEDIASUBTYPE_PCM;
    const DWORD header_bytes = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : 16;
    const DWORD data_bytes = frames * record.Format.nBlockAlign;

    std::vector<BYTE> file;
    auto put = [&file](const void* bytes, size_t count) {
        const auto* first = static_cast<const BYTE*>(bytes);
        file.insert(file.end(), first, first + count);
    };
    auto put_dword = [&put](DWORD value) { put(&value, 4); };
    put("RIFF", 4);
    put_dword(4 + 8 + header_bytes + 8 + data_bytes);
    put("WAVE", 4);
    put("fmt ", 4);
    put_dword(header_bytes);
    put(&record, header_bytes);
    put("data", 4);
    put_dword(data_bytes);
    for (DWORD i = 0; i < data_bytes; ++i) file.push_back(static_cast<BYTE>(i * 7 + 3));

    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    CloseHandle(handle);
    return ok && written == file.size();
}

inline void free_media_type(AM_MEDIA_TYPE& type) {
    if (type.cbFormat != 0) CoTaskMemFree(type.pbFormat);
    if (type.pUnk != nullptr) type.pUnk->Release();
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    type.pUnk = nullptr;
}

// The connection type of a pin, copied out: format bytes and subtype.
struct Connection {
    bool connected = false;
    GUID subtype = {};
    std::vector<BYTE> format;

    const WAVEFORMATEX& header() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
    const WAVEFORMATEXTENSIBLE& extensible() const {
        return *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format.data());
    }
};

inline Connection connection_of(IPin* pin) {
    Connection connection;
    AM_MEDIA_TYPE type = {};
    if (pin != nullptr && SUCCEEDED(pin->ConnectionMediaType(&type))) {
        connection.connected = true;
        connection.subtype = type.subtype;
        connection.format.assign(type.pbFormat, type.pbFormat + type.cbFormat);
        free_media_type(type);
    }
    return connection;
}

// File Source -> WAVE Parser, ready for the filter under test to be added behind the parser.
class WavGraph {
public:
    WavGraph() = default;
    WavGraph(const WavGraph&) = delete;
    WavGraph& operator=(const WavGraph&) = delete;
    ~WavGraph() {
        for (IPin* pin : m_pins) pin->Release();
        if (m_control != nullptr) {
            m_control->Stop();
            m_control->Release();
        }
        for (IBaseFilter* filter : m_filters) filter->Release();
        release(m_graph);
        if (!m_file.empty()) DeleteFileW(m_file.c_str());
    }

    // Writes the file (named after the running test) and builds source and parser.
    void build(const WavFormat& format, DWORD frames) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char& c : name) if (c == '/' || c == '\\') c = '_';
        m_file = path_beside_program((std::wstring(name.begin(), name.end()) + L".wav").c_str());
        ASSERT_TRUE(write_test_wav(m_file, format, frames));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph)));
        IBaseFilter* source = add(CLSID_AsyncReader, L"source");
        ASSERT_NE(nullptr, source);
        IFileSourceFilter* file_source = nullptr;
        ASSERT_EQ(S_OK, source->QueryInterface(IID_IFileSourceFilter,
                                               reinterpret_cast<void**>(&file_source)));
        ASSERT_EQ(S_OK, file_source->Load(m_file.c_str(), nullptr));
        file_source->Release();
        IBaseFilter* parser = add(kWaveParser, L"parser");
        ASSERT_NE(nullptr, parser);
        ASSERT_EQ(S_OK, m_graph->ConnectDirect(pin(source, PINDIR_OUTPUT), pin(parser, PINDIR_INPUT),
                                               nullptr));
        m_parser_output = pin(parser, PINDIR_OUTPUT);
        ASSERT_NE(nullptr, m_parser_output);
        // No clock: the renderer takes samples as fast as they come.
        IMediaFilter* media_filter = nullptr;
        ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&media_filter)));
        media_filter->SetSyncSource(nullptr);
        media_filter->Release();
        ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)));
    }

    IBaseFilter* add(REFCLSID clsid, const wchar_t* name) {
        IBaseFilter* filter = nullptr;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&filter)))) {
            return nullptr;
        }
        const bool added = add(filter, name);
        filter->Release();  // add() keeps a reference of its own
        return added ? filter : nullptr;
    }
    // Adds a filter to the graph; the graph object keeps one reference to it.
    bool add(IBaseFilter* filter, const wchar_t* name) {
        if (FAILED(m_graph->AddFilter(filter, name))) return false;
        if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end()) {
            filter->AddRef();
            m_filters.push_back(filter);
        }
        return true;
    }

    // The first pin of filter in that direction; the graph object keeps the reference.
    IPin* pin(IBaseFilter* filter, PIN_DIRECTION wanted) {
        IEnumPins* pins = nullptr;
        if (FAILED(filter->EnumPins(&pins))) return nullptr;
        IPin* found = nullptr;
        IPin* candidate = nullptr;
        while (found == nullptr && pins->Next(1, &candidate, nullptr) == S_OK) {
            PIN_DIRECTION direction;
            if (SUCCEEDED(candidate->QueryDirection(&direction)) && direction == wanted) {
                found = candidate;
                m_pins.push_back(found);
            } else {
                candidate->Release();
            }
        }
        pins->Release();
        return found;
    }

    IGraphBuilder* graph() const { return m_graph; }
    IMediaControl* control() const { return m_control; }
    IPin* parser_output() const { return m_parser_output; }

    // Upstream -> filter -> Null Renderer, both connections direct with no type given.
    void insert(IBaseFilter* filter) {
        ASSERT_TRUE(add(filter, L"resampler"));
        ASSERT_EQ(S_OK, m_graph->ConnectDirect(m_parser_output, pin(filter, PINDIR_INPUT), nullptr));
        IBaseFilter* renderer = add(kNullRenderer, L"renderer");
        ASSERT_NE(nullptr, renderer);
        ASSERT_EQ(S_OK, m_graph->ConnectDirect(pin(filter, PINDIR_OUTPUT), pin(renderer, PINDIR_INPUT),
                                               nullptr));
    }

    // Runs until the renderer reports the end of the stream or the deadline passes.
    bool run_to_completion(DWORD deadline_ms = 20000) {
        IMediaEvent* events = nullptr;
        if (FAILED(m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)))) {
            return false;
        }
        bool complete = false;
        if (SUCCEEDED(m_control->Run())) {
            const DWORD start = GetTickCount();
            while (!complete && GetTickCount() - start < deadline_ms) {
                long code = 0;
                LONG_PTR first = 0, second = 0;
                const HRESULT hr = events->GetEvent(&code, &first, &second, 100);
                if (hr == S_OK) {
                    complete = code == EC_COMPLETE;
                    events->FreeEventParams(code, first, second);
                }
            }
        }
        events->Release();
        return complete;
    }

private:
    std::wstring m_file;
    IGraphBuilder* m_graph = nullptr;
    IMediaControl* m_control = nullptr;
    IPin* m_parser_output = nullptr;
    std::vector<IBaseFilter*> m_filters;
    std::vector<IPin*> m_pins;
};

}  // namespace module_test
