// A transform built into the test program itself (the pass-through module has a runtime of
// its own, so its allocations and objects are invisible here): copies each sample and
// keeps the input's type on its output.
#pragma once

#include "baseclasses/streams.h"
#include "graph_support/com_ptr.h"

#include <cstring>

namespace graph_tests {

// {3B8E2F61-7A4C-4D19-9E05-C6A1B7D2F380}
constexpr CLSID kCopyTransformClass = {0x3b8e2f61, 0x7a4c, 0x4d19, {0x9e, 0x05, 0xc6, 0xa1, 0xb7, 0xd2, 0xf3, 0x80}};

// Carries audio from one input pin to one output pin byte for byte, with the output type pinned to
// the input's. The type methods settle the connections, DecideBufferSize then sizes the output
// buffers, and Transform runs once per sample while streaming.
class CopyTransform : public CTransformFilter {
public:
    // The raw pointer stored in self holds no reference, so it is valid only while the returned
    // ComPtr or another reference keeps the filter alive.
    static graph_support::ComPtr<IBaseFilter> create(CopyTransform** self = nullptr) {
        auto* filter = new CopyTransform();
        if (self != nullptr) {
            *self = filter;
        }
        return graph_support::ComPtr<IBaseFilter>::share(static_cast<IBaseFilter*>(filter));
    }

    // CTransformFilter
    HRESULT CheckInputType(const CMediaType* mtIn) override {
        return IsEqualGUID(*mtIn->Type(), MEDIATYPE_Audio) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
        return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* request) override {
        // Both values are raised to a minimum and larger ones are kept: a request for 1 buffer of
        // 64 bytes becomes 2 buffers of 65536.
        request->cBuffers = request->cBuffers < 2 ? 2 : request->cBuffers;
        request->cbBuffer = request->cbBuffer < 65536 ? 65536 : request->cbBuffer;
        ALLOCATOR_PROPERTIES actual;
        const HRESULT hr = pAllocator->SetProperties(request, &actual);
        // SetProperties may succeed and still grant less than was asked, so the granted size
        // decides.
        return FAILED(hr) ? hr : (actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL);
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
        if (iPosition < 0) {
            return E_INVALIDARG;
        }
        // CheckTransform accepts nothing but an equal type, so position 0 is the whole list.
        return iPosition == 0 ? pMediaType->Set(m_pInput->CurrentMediaType()) : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        pIn->GetPointer(&source);
        pOut->GetPointer(&target);
        const LONG length = pIn->GetActualDataLength();
        // Checked before the copy, so an oversized sample writes nothing to the target.
        if (length > pOut->GetSize()) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        std::memcpy(target, source, static_cast<size_t>(length));
        return pOut->SetActualDataLength(length);
    }

    CTransformInputPin* input() { return static_cast<CTransformInputPin*>(GetPin(0)); }
    CTransformOutputPin* output() { return static_cast<CTransformOutputPin*>(GetPin(1)); }

protected:
    CopyTransform() : CTransformFilter(NAME("copy transform"), nullptr, kCopyTransformClass) {}
};

}  // namespace graph_tests
