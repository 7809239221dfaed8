// The filter's "Output Format" property page: two drop-down lists (bits per sample, sampling
// frequency) applied through the output pin's IAMStreamConfig, keeping the output's channel
// count and speaker mask. A pick marks the page dirty and tells the site; a refused apply
// shows the output's format in force. CBasePropertyPage does the IPropertyPage plumbing; the page adds only
// what it shows and what it applies.
#pragma once

#include <cstdint>

#include "baseclasses/streams.h"

class PropertyPage : public CBasePropertyPage {
public:
    // Factory template signature; null when the page cannot be allocated. *phr is left alone.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    // CBasePropertyPage
    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    explicit PropertyPage(LPUNKNOWN outer);

    // Selects value in a combo box by the selection rule; fallback_index when it is not listed.
    void select_value(int control_id, const int32_t* values, int count, int fallback_index,
                      int32_t value);
    // The listed value at a combo box's current selection, -1 when nothing is selected.
    int32_t selected_value(int control_id, const int32_t* values, int count) const;
    // The output's bits and rate as GetFormat reports them; false (nothing written) when the
    // read fails or the type has no wave format.
    bool read_output_format(int32_t* bits, int32_t* rate) const;
    // Selects the values in the two lists by the selection rule.
    void show_values(int32_t bits, int32_t rate);
    void show_activated_values();
    // The output's format as GetFormat reports it now; the activation's values when that read
    // fails.
    void show_current_values();

    int32_t activatedBps;   // output bits per sample read at the last activation; 0 if that read failed
    int32_t activatedFreq;  // output rate in Hz read at the last activation; 0 if that read failed
    IAMStreamConfig* streamConfig;  // the output pin's, one reference held while connected
};
