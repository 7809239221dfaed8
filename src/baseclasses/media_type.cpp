/*
 * Copies, compares and frees media types whose format block lives in COM task memory and whose
 * pUnk is reference counted. CreateMediaType and DeleteMediaType add allocation of the structure
 * itself around CopyMediaType and FreeMediaType, and CMediaType builds its constructors,
 * destructor and assignment on the same two functions. Set and SetFormat make the new copy before
 * they drop the old contents, so their input may alias what is being replaced.
 */
#include "baseclasses/media_type.h"

#include <cstring>

namespace {

// Both fields must be set: a length with a null pointer counts as no format, which keeps null out
// of the memcmp and memcpy calls below.
bool has_format(const AM_MEDIA_TYPE& mt) {
    return mt.cbFormat != 0 && mt.pbFormat != nullptr;
}

bool same_format_block(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.cbFormat != b.cbFormat) {
        return false;
    }
    // The lengths are equal here, so two types without a usable block match, while one with a
    // block and one with a null pointer differ.
    if (!has_format(a) || !has_format(b)) {
        return has_format(a) == has_format(b);
    }
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// Overwrites the pointers without freeing them, so pbFormat and pUnk must already be released or
// not yet owned. The zeroed major type equals GUID_NULL, which makes IsValid false.
void clear_to_empty(AM_MEDIA_TYPE& mt) {
    std::memset(&mt, 0, sizeof(mt));
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
}

}  // namespace

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    if (pSrc == nullptr) {
        return nullptr;
    }
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) {
        return nullptr;
    }
    // A failed copy leaves no block and no reference behind, so freeing the bare structure is
    // enough.
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return;
    }
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Clears each pointer after giving it up, so a second call on the same type does nothing.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
    }
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (pmtTarget == nullptr || pmtSource == nullptr) {
        return E_POINTER;
    }
    // Copying onto itself would clear pbFormat below before it had been read.
    if (pmtTarget == pmtSource) {
        return S_OK;
    }
    *pmtTarget = *pmtSource;
    // The structure assignment copied the source's pointer. It is cleared so that a failed
    // allocation cannot leave two types owning one block.
    pmtTarget->pbFormat = nullptr;
    pmtTarget->cbFormat = 0;
    if (has_format(*pmtSource)) {
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (block == nullptr) {
            // No reference has been taken on pUnk yet; keeping the pointer would let a later
            // FreeMediaType release one that was never added.
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(block, pmtSource->pbFormat, pmtSource->cbFormat);
        pmtTarget->pbFormat = block;
        pmtTarget->cbFormat = pmtSource->cbFormat;
    }
    if (pmtTarget->pUnk != nullptr) {
        pmtTarget->pUnk->AddRef();
    }
    return S_OK;
}

CMediaType::CMediaType(const GUID* majortype_) : AM_MEDIA_TYPE() {
    clear_to_empty(*this);
    if (majortype_ != nullptr) {
        majortype = *majortype_;
    }
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
    clear_to_empty(*this);
    // Set frees what the object holds, so the fields must already be in the empty state. *phr is
    // written on failure only.
    const HRESULT hr = Set(rt);
    if (FAILED(hr) && phr != nullptr) {
        *phr = hr;
    }
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
    // Assignment has no way to return the HRESULT: after a failed allocation the type is empty and
    // IsValid returns FALSE.
    Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
    Set(rt);
    return *this;
}

bool CMediaType::operator==(const CMediaType& rt) const {
    return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
           IsEqualGUID(formattype, rt.formattype) && same_format_block(*this, rt);
}

bool CMediaType::operator!=(const CMediaType& rt) const {
    return !(*this == rt);
}

HRESULT CMediaType::Set(const CMediaType& rt) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(rt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    if (&rt == static_cast<AM_MEDIA_TYPE*>(this)) {
        return S_OK;
    }
    // Copy first: rt may be owned by something this type's pUnk keeps alive.
    AM_MEDIA_TYPE copy;
    // The copy is a plain structure without a destructor, so the assignment below hands its block
    // and reference to this object and nothing is freed twice.
    const HRESULT hr = CopyMediaType(&copy, &rt);
    // The old contents go even when the copy failed; the previous type is not restored.
    FreeMediaType(*this);
    if (FAILED(hr)) {
        clear_to_empty(*this);
        return hr;
    }
    *static_cast<AM_MEDIA_TYPE*>(this) = copy;
    return S_OK;
}

BOOL CMediaType::IsValid() const {
    return !IsEqualGUID(majortype, GUID_NULL);
}

void CMediaType::SetType(const GUID* ptype) {
    if (ptype != nullptr) {
        majortype = *ptype;
    }
}

void CMediaType::SetSubtype(const GUID* ptype) {
    if (ptype != nullptr) {
        subtype = *ptype;
    }
}

void CMediaType::SetFormatType(const GUID* pformattype) {
    if (pformattype != nullptr) {
        formattype = *pformattype;
    }
}

ULONG CMediaType::GetSampleSize() const {
    return bFixedSizeSamples ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG sz) {
    // SetVariableSize clears only the flag, so the stored size is zeroed separately.
    if (sz == 0) {
        SetVariableSize();
        lSampleSize = 0;
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

void CMediaType::SetVariableSize() {
    // lSampleSize keeps its value, but GetSampleSize reports 0 while the flag is clear.
    bFixedSizeSamples = FALSE;
}

void CMediaType::SetTemporalCompression(BOOL bCompressed) {
    bTemporalCompression = bCompressed;
}

BOOL CMediaType::SetFormat(BYTE* pFormat, ULONG length) {
    // Tested before the pointer, so a null pFormat with length 0 is a valid way to remove the
    // format.
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    if (pFormat == nullptr) {
        return FALSE;
    }
    // A new block first: pFormat may point into the block being replaced.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) {
        return FALSE;
    }
    std::memcpy(block, pFormat, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    return ResizeFormatBuffer(length, false);
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    return ResizeFormatBuffer(length, true);
}

// Shared by AllocFormatBuffer and ReallocFormatBuffer, which differ only in whether the old bytes
// are carried over. Any pointer obtained earlier from Format() dangles once the block is replaced.
BYTE* CMediaType::ResizeFormatBuffer(ULONG length, bool keep_contents) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    // With an unchanged length the same block is returned with its old bytes, whichever caller
    // asked.
    if (cbFormat == length && pbFormat != nullptr) {
        return pbFormat;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) {
        return nullptr;
    }
    if (keep_contents && has_format(*this)) {
        // Growing from 40 to 60 bytes copies 40 and leaves the last 20 undefined; shrinking from
        // 60 to 40 copies the first 40.
        std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    }
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat != nullptr) {
        CoTaskMemFree(pbFormat);
    }
    pbFormat = nullptr;
    cbFormat = 0;
}

BOOL CMediaType::IsPartiallySpecified() const {
    // A null subtype alone does not make a type partial, although MatchesPartial treats it as a
    // wildcard.
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    if (ppartial == nullptr) {
        return FALSE;
    }
    if (!IsEqualGUID(ppartial->majortype, GUID_NULL) &&
        !IsEqualGUID(majortype, ppartial->majortype)) {
        return FALSE;
    }
    if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) {
        return FALSE;
    }
    // With a null format type in the partial type, its format block is ignored even if it has one.
    if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, ppartial->formattype) ||
            !same_format_block(*this, *ppartial)) {
            return FALSE;
        }
    }
    return TRUE;
}

void CMediaType::InitMediaType() {
    // Must come before the clearing, which would otherwise lose the only pointers to the block and
    // pUnk.
    FreeMediaType(*this);
    clear_to_empty(*this);
}
