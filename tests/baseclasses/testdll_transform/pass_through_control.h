// What the graph tests know of the pass-through test transform: its class id, and the
// control interface through which a test changes its output type the way a stream
// configuration interface does (stored while the output is unconnected, else a
// reconnection of the downstream pin) and reads what the filter saw.
#pragma once

#include <windows.h>
#include <strmif.h>

// {C4A1E7B2-6D3F-4A95-8B0E-1F2C5D9A7E36}
constexpr CLSID kPassThroughTransformClass = {0xc4a1e7b2, 0x6d3f, 0x4a95, {0x8b, 0x0e, 0x1f, 0x2c, 0x5d, 0x9a, 0x7e, 0x36}};
// {9E5C7A31-4B2D-4E8F-A6C1-3D7B0F2E9A54}
constexpr IID kPassThroughControlIid = {0x9e5c7a31, 0x4b2d, 0x4e8f, {0xa6, 0xc1, 0x3d, 0x7b, 0x0f, 0x2e, 0x9a, 0x54}};

struct PassThroughCounters {
    LONG start_streaming;      // StartStreaming calls
    LONG stop_streaming;       // StopStreaming calls
    LONG transforms;           // samples copied by Transform
    LONG reconnect_checks;     // output type checks made while a new type was being installed
    LONG reconnect_proposals;  // output type proposals asked for in that span
    LONG reconnect_saw_new_type;  // of those checks, the ones that met the new type
    LONG samples_with_input_type;  // input samples that carried a media type
};

struct IPassThroughControl : public IUnknown {
    // Null clears the forced output type. Otherwise, while stopped: with the output
    // unconnected the type is stored; connected, the downstream pin is reconnected with it
    // through ReconnectPin, the type installed as the only one the output pin proposes and
    // accepts for the span of that call. VFW_E_NOT_STOPPED while running or paused;
    // VFW_E_INVALIDMEDIATYPE when the type's layout differs from the input's.
    virtual HRESULT STDMETHODCALLTYPE SetOutputType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCounters(PassThroughCounters* counters) = 0;
    // The next StartStreaming fails with hr (S_OK: no failure).
    virtual HRESULT STDMETHODCALLTYPE FailNextStartStreaming(HRESULT hr) = 0;
};
