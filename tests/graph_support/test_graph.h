// A filter graph manager for tests (Wine's, created by CLSID) with the steps graph tests
// repeat: adding filters, connecting their pins directly, running without a reference
// clock, seeking, and a WAV source made of Wine's File Source (Async) and WAVE Parser.
#pragma once

#include "graph_support/com_ptr.h"

#include <dshow.h>

#include <string>

namespace graph_support {

// Wine's WAVE Parser, which no header declares.
extern const CLSID kWaveParserClass;

// The n-th pin of a filter in one direction; empty when there is none.
ComPtr<IPin> find_pin(IBaseFilter* filter, PIN_DIRECTION direction, int n = 0);

class TestGraph {
public:
    // Creates the graph manager; ok() tells whether that worked.
    TestGraph();
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;
    // Stops the graph and releases it.
    ~TestGraph();

    bool ok() const { return static_cast<bool>(m_builder); }
    IGraphBuilder* builder() const { return m_builder.get(); }
    ComPtr<IFilterGraph2> graph2() const;
    ComPtr<IMediaControl> control() const;
    ComPtr<IMediaSeeking> seeking() const;

    HRESULT add(IBaseFilter* filter, const wchar_t* name);
    // ConnectDirect from the first output pin of `from` to the first input pin of `to`.
    HRESULT connect_direct(IBaseFilter* from, IBaseFilter* to, const AM_MEDIA_TYPE* type = nullptr);
    // IGraphBuilder::Connect between the same pins (the graph may insert filters).
    HRESULT connect(IBaseFilter* from, IBaseFilter* to);

    // State changes with no reference clock, so streams run as fast as they can.
    HRESULT run();
    HRESULT pause();
    HRESULT stop();
    // Where the graph's state change settled (GetState with a timeout).
    OAFilterState state(DWORD timeout_ms = 5000) const;
    // IMediaSeeking::SetPositions to an absolute start (100 ns units), stop unchanged.
    HRESULT seek_to(REFERENCE_TIME position);

    // Adds File Source (Async) on path and a WAVE Parser and connects them; the parser's
    // output pin is the source of the stream. Empty on failure, with *hr saying why.
    ComPtr<IBaseFilter> add_wave_file(const std::wstring& path, HRESULT* hr);

    // Releases the graph manager now (stopping it first).
    void release();

private:
    ComPtr<IGraphBuilder> m_builder;
};

}  // namespace graph_support
