// The developer guide's application example, as the module tests call it.
#pragma once

#include <windows.h>
#include <dshow.h>

HRESULT insert_resampler(IGraphBuilder* graph, IPin* upstream, IPin* renderer,
                         IBaseFilter** resampler);
