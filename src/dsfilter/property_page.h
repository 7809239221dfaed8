// The filter's "Output Format" property page: bits per sample, sampling frequency and channel
// count applied through the output pin's IAMStreamConfig (the channel count keeps the output's
// speaker mask until another count is picked). With "Use for new filters" ticked, Apply also
// stores the choice, "the input's" fields included, as the user's default in any state of the
// filter: a player shows the page while it plays, and the stored default is what the next
// file's filter starts from. A pick marks the page dirty and tells the site; a refused apply
// that stored nothing shows the output's format in force. At the high levels the rate list also
// holds the hi-res rates and takes any whole rate typed into it, checked on Apply; at exact it
// is the twelve rates' list it always was. CBasePropertyPage does the IPropertyPage plumbing;
// the page adds only what it shows and what it applies.
#pragma once

#include <cstdint>

#include <optional>
#include <string>

#include "baseclasses/streams.h"
#include "convert/quality.h"
#include "dsfilter/user_defaults.h"
#include "tarvelo/isonrelsetting.h"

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
    // The output's bits and rate as GetFormat reports them, and its whole record when asked;
    // false (nothing written) when the read fails or the type has no wave format.
    bool read_output_format(int32_t* bits, int32_t* rate, WAVEFORMATEXTENSIBLE* record = nullptr) const;
    // Selects the values in the two lists by the selection rule; at the high levels a rate the
    // list does not hold is shown as typed.
    void show_values(int32_t bits, int32_t rate);
    void show_rate(int32_t rate);
    void show_activated_values();
    // The output's format as GetFormat reports it now; the activation's values when that read
    // fails.
    void show_current_values();

    // The stored defaults in the controls, for a filter whose output says nothing yet.
    void show_defaults(const UserDefaults& defaults);
    // What the controls say a new filter should use, with the rate Apply read; the settings not
    // on this page as given.
    UserDefaults chosen_defaults(UserDefaults others, int32_t rate) const;

    // The filter's level as its ISonrelSetting tells it; exact for an object without one.
    tarvelo::Quality read_level() const;
    // The rate control for `level`: the template's list at exact, an editable list at the
    // high levels, filled with the level's rates; a rate it showed stays shown.
    void build_rate_control(tarvelo::Quality level);
    // The rate the rate control holds: -1 when nothing is chosen; at the high levels what was
    // typed, or nothing (and the reason in the status line) when that is no rate of the level.
    std::optional<int32_t> chosen_rate();
    // The format the filter's input pin is connected with; nothing when it is not connected
    // or the object is not our filter.
    std::optional<WAVEFORMATEXTENSIBLE> read_input_format() const;
    // Why the filter uses the output format it has, as the filter tells it; empty when it
    // does not say.
    std::wstring format_source_text() const;
    bool is_checked(int control_id) const;
    void set_checked(int control_id, bool checked);
    void show_status(const wchar_t* text);

    int32_t activatedBps;   // output bits per sample read at the last activation; 0 if that read failed
    int32_t activatedFreq;  // output rate in Hz read at the last activation; 0 if that read failed
    IAMStreamConfig* streamConfig;  // the output pin's, one reference held while connected
    ISonrelSetting* m_settings = nullptr;  // the filter's, one reference held while connected; may be null
    tarvelo::Quality m_level = tarvelo::Quality::exact;  // the level the rate control was built for
};
