// AM_MEDIA_TYPE with owned format block, and the helpers for media types handed across COM
// (allocated with the COM task allocator, freed by whoever receives them).
#pragma once

#include <windows.h>
#include <dshow.h>

class CMediaType : public AM_MEDIA_TYPE {
public:
    // An empty type (null GUIDs, fixed samples of size 1, no format), with majortype set
    // when one is given.
    CMediaType(const GUID* majortype = nullptr);
    // Copies; a format block that cannot be allocated leaves an empty (invalid) type and
    // E_OUTOFMEMORY in *phr when phr is given.
    CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& rt);
    CMediaType& operator=(const AM_MEDIA_TYPE& rt);

    // Equal when major type, subtype, format type and the format block (length and bytes)
    // are equal; sample size, flags and pUnk do not take part.
    bool operator==(const CMediaType& rt) const;
    bool operator!=(const CMediaType& rt) const;

    // Replaces this type by a copy of rt: S_OK, or E_OUTOFMEMORY leaving an empty type.
    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);

    BOOL IsValid() const;  // the major type is set

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype);
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype);
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype);

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;
    // A size of 0 marks the samples as variable in size.
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed);

    // The format block: Format() is null exactly when FormatLength() is 0.
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies length bytes from pFormat (which may point into this type's own block); FALSE
    // when the block cannot be allocated or pFormat is null with a non-zero length, and the
    // old block is then kept.
    BOOL SetFormat(BYTE* pFormat, ULONG length);
    // A block of length bytes whose contents are undefined (reused when the length is
    // unchanged); null on failure, leaving the old block. A length of 0 frees the block.
    BYTE* AllocFormatBuffer(ULONG length);
    // Like AllocFormatBuffer, keeping the first min(old, new) bytes.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    // A partial type leaves the major type or the format type at GUID_NULL. A type matches a
    // partial one when it agrees on every GUID the partial type sets, and on the format
    // block when the partial type sets a format type.
    BOOL IsPartiallySpecified() const;
    BOOL MatchesPartial(const CMediaType* ppartial) const;

    // Frees the format and pUnk and returns to the empty type.
    void InitMediaType();

private:
    BYTE* ResizeFormatBuffer(ULONG length, bool keep_contents);
};

// A copy of *pSrc in task memory (structure and format block); null on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Frees a type from CreateMediaType or from an interface that hands types out; null is fine.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Frees the format block and pUnk of mt (not mt itself) and clears them.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// *pmtTarget becomes a deep copy of *pmtSource (which it must not own yet: nothing is
// freed). E_POINTER for null pointers; E_OUTOFMEMORY leaves *pmtTarget without a format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
