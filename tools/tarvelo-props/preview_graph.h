// The graph the page is shown for: FILE.wav through the File Source and the WAVE Parser into
// the resampler, whose output feeds a null renderer. Built connected and left stopped, so the
// page can change the output format (the pin reconnects the renderer).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

class PreviewGraph {
public:
    PreviewGraph() = default;
    PreviewGraph(const PreviewGraph&) = delete;
    PreviewGraph& operator=(const PreviewGraph&) = delete;
    ~PreviewGraph();

    // Builds the graph around resampler (one reference taken). On failure *error says which
    // step failed, in a sentence for the user.
    HRESULT build(const std::wstring& wav_path, IBaseFilter* resampler, std::string* error);

    // "2 channels, 16-bit PCM, 44100 Hz" for the connection of the resampler's input or
    // output pin; "not connected" when it has none.
    std::string input_format() const;
    std::string output_format() const;

private:
    HRESULT add(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter, std::string* error);

    IGraphBuilder* m_graph = nullptr;
    IBaseFilter* m_source = nullptr;
    IBaseFilter* m_parser = nullptr;
    IBaseFilter* m_resampler = nullptr;
    IBaseFilter* m_renderer = nullptr;
    IPin* m_resampler_input = nullptr;
    IPin* m_resampler_output = nullptr;
};

// A media type in the words the tool prints.
std::string describe_media_type(const AM_MEDIA_TYPE& type);
