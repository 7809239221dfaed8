// The filter in Wine's graph manager for the graph tests: the Resampler between our push
// source and recording sink, and the type a pin is connected with.
#pragma once

#include "resampler_test_support.h"

#include "dsfilter/wave_media_type.h"
#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"

#include <utility>
#include <vector>

namespace filter_test {

// Empty when the pin is not connected.
inline CMediaType connection_type_of(IPin* pin) {
    AM_MEDIA_TYPE type = {};
    CMediaType result;
    if (pin->ConnectionMediaType(&type) == S_OK) {
        result = type;
        FreeMediaType(type);
    }
    return result;
}

// Source -> Resampler -> sink; the output format, when given, is set through IAMStreamConfig
// once both pins are connected (the graph reconnects the sink). result holds the first
// failure of the building.
class ResamplerGraph {
public:
    ResamplerGraph(const CMediaType& input, std::vector<graph_support::PushBuffer> script, const CMediaType* output) {
        source = graph_support::PushSource::create(input, std::move(script), &source_self);
        CUnknown* object = Resampler::CreateInstance(nullptr, nullptr);
        object->NonDelegatingQueryInterface(IID_IBaseFilter, resampler.put_void());
        resampler_self = static_cast<Resampler*>(resampler.get());
        sink = graph_support::RecordingSink::create({}, &sink_self);
        result = graph.add(source.get(), L"source");
        if (SUCCEEDED(result)) result = graph.add(resampler.get(), L"resampler");
        if (SUCCEEDED(result)) result = graph.add(sink.get(), L"sink");
        if (SUCCEEDED(result)) result = graph.connect_direct(source.get(), resampler.get());
        if (SUCCEEDED(result)) result = graph.connect_direct(resampler.get(), sink.get());
        if (SUCCEEDED(result) && output != nullptr) {
            graph_support::ComPtr<IAMStreamConfig> config =
                graph_support::find_pin(resampler.get(), PINDIR_OUTPUT).as<IAMStreamConfig>(IID_IAMStreamConfig);
            result = config->SetFormat(const_cast<CMediaType*>(output));
        }
    }
    ~ResamplerGraph() {
        graph.stop();
        graph.release();
    }
    ResamplerGraph(const ResamplerGraph&) = delete;
    ResamplerGraph& operator=(const ResamplerGraph&) = delete;

    WAVEFORMATEXTENSIBLE input_record() {
        return widened_record(format_of(connection_type_of(graph_support::find_pin(resampler.get(), PINDIR_INPUT).get())));
    }
    WAVEFORMATEXTENSIBLE output_record() { return widened_record(format_of(sink_self->connection_type())); }

    graph_support::TestGraph graph;
    graph_support::ComPtr<IBaseFilter> source;
    graph_support::ComPtr<IBaseFilter> resampler;
    graph_support::ComPtr<IBaseFilter> sink;
    graph_support::PushSource* source_self = nullptr;
    Resampler* resampler_self = nullptr;
    graph_support::RecordingSink* sink_self = nullptr;
    HRESULT result = E_FAIL;
};

}  // namespace filter_test
