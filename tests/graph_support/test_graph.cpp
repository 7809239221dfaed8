/*
 * Builds and drives DirectShow graphs for tests through one IGraphBuilder reference, from which
 * the control, seeking and IFilterGraph2 interfaces are queried afresh on each use. The usual path
 * is to add filters, connect their pins, change state and read back where it settled;
 * add_wave_file() does the first two steps for a WAV source. COM must be initialised before a
 * TestGraph is made and stay so until it is released.
 */
#include "graph_support/test_graph.h"

namespace graph_support {

// {D51BD5A1-7548-11CF-A520-0080C77EF58A}
const CLSID kWaveParserClass = {0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

ComPtr<IPin> find_pin(IBaseFilter* filter, PIN_DIRECTION direction, int n) {
    ComPtr<IEnumPins> pins;
    if (filter == nullptr || FAILED(filter->EnumPins(pins.put()))) {
        return {};
    }
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, pin.put(), &fetched) != S_OK || fetched != 1) {
            return {};
        }
        PIN_DIRECTION pin_direction = PINDIR_INPUT;
        // The order of the tests matters: n drops only for a pin of the wanted direction. With
        // pins in, out, out and n = 1, the first out lowers n to 0 and the second is returned.
        if (SUCCEEDED(pin->QueryDirection(&pin_direction)) && pin_direction == direction && n-- == 0) {
            return pin;
        }
    }
}

TestGraph::TestGraph() {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_builder.put_void());
    if (m_builder) {
        // Without a clock nothing waits for presentation times.
        ComPtr<IMediaFilter> media_filter = m_builder.as<IMediaFilter>(IID_IMediaFilter);
        if (media_filter) {
            media_filter->SetSyncSource(nullptr);
        }
    }
}

TestGraph::~TestGraph() {
    release();
}

void TestGraph::release() {
    if (m_builder) {
        // Stopping comes first because it reaches the graph through m_builder. After an explicit
        // release() the destructor comes here again, and the empty pointer then makes it do
        // nothing.
        stop();
        m_builder.reset();
    }
}

ComPtr<IFilterGraph2> TestGraph::graph2() const {
    return m_builder.as<IFilterGraph2>(IID_IFilterGraph2);
}

ComPtr<IMediaControl> TestGraph::control() const {
    return m_builder.as<IMediaControl>(IID_IMediaControl);
}

ComPtr<IMediaSeeking> TestGraph::seeking() const {
    return m_builder.as<IMediaSeeking>(IID_IMediaSeeking);
}

HRESULT TestGraph::add(IBaseFilter* filter, const wchar_t* name) {
    return m_builder ? m_builder->AddFilter(filter, name) : E_FAIL;
}

HRESULT TestGraph::connect_direct(IBaseFilter* from, IBaseFilter* to, const AM_MEDIA_TYPE* type) {
    ComPtr<IPin> out = find_pin(from, PINDIR_OUTPUT);
    ComPtr<IPin> in = find_pin(to, PINDIR_INPUT);
    if (!out || !in) {
        return VFW_E_NOT_FOUND;
    }
    return m_builder->ConnectDirect(out.get(), in.get(), type);
}

HRESULT TestGraph::connect(IBaseFilter* from, IBaseFilter* to) {
    ComPtr<IPin> out = find_pin(from, PINDIR_OUTPUT);
    ComPtr<IPin> in = find_pin(to, PINDIR_INPUT);
    if (!out || !in) {
        return VFW_E_NOT_FOUND;
    }
    return m_builder->Connect(out.get(), in.get());
}

HRESULT TestGraph::run() {
    ComPtr<IMediaControl> c = control();
    return c ? c->Run() : E_NOINTERFACE;
}

HRESULT TestGraph::pause() {
    ComPtr<IMediaControl> c = control();
    return c ? c->Pause() : E_NOINTERFACE;
}

HRESULT TestGraph::stop() {
    ComPtr<IMediaControl> c = control();
    return c ? c->Stop() : E_NOINTERFACE;
}

OAFilterState TestGraph::state(DWORD timeout_ms) const {
    // -1 is none of the State_ values; it is what the caller gets when there is no control
    // interface.
    OAFilterState value = -1;
    ComPtr<IMediaControl> c = control();
    if (c) {
        c->GetState(static_cast<LONG>(timeout_ms), &value);
    }
    return value;
}

HRESULT TestGraph::seek_to(REFERENCE_TIME position) {
    ComPtr<IMediaSeeking> s = seeking();
    if (!s) {
        return E_NOINTERFACE;
    }
    // SetPositions may write through this pointer, so it gets a local copy. The stop pointer can
    // be null because AM_SEEKING_NoPositioning asks for no change of it. For example, a position
    // of 15000000 is 1.5 s.
    LONGLONG current = position;
    return s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

ComPtr<IBaseFilter> TestGraph::add_wave_file(const std::wstring& path, HRESULT* hr) {
    HRESULT local = S_OK;
    // Each step stores its HRESULT through this reference, so the caller's *hr holds the last one,
    // and a null hr is allowed.
    HRESULT& result = hr != nullptr ? *hr : local;
    ComPtr<IBaseFilter> reader;
    result = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.put_void());
    if (FAILED(result)) {
        return {};
    }
    ComPtr<IFileSourceFilter> file = reader.as<IFileSourceFilter>(IID_IFileSourceFilter);
    if (!file) {
        result = E_NOINTERFACE;
        return {};
    }
    // The file is loaded before the pins are connected, since the reader has nothing to offer the
    // parser until then.
    result = file->Load(path.c_str(), nullptr);
    if (FAILED(result) || FAILED(result = add(reader.get(), L"File Source"))) {
        return {};
    }
    ComPtr<IBaseFilter> parser;
    result = CoCreateInstance(kWaveParserClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, parser.put_void());
    if (FAILED(result) || FAILED(result = add(parser.get(), L"WAVE Parser"))) {
        return {};
    }
    result = connect_direct(reader.get(), parser.get());
    if (FAILED(result)) {
        return {};
    }
    return parser;
}

}  // namespace graph_support
