// The filter's "Quality" property page: the three conversion levels, a line on each, the
// dither switch and time stamp regulation, read from and applied through the filter's
// ISonrelSetting. Apply also keeps the choice as the user's default for the filters players
// create later, also while the filter runs and keeps its own level.
#pragma once

#include "baseclasses/streams.h"
#include "tarvelo/isonrelsetting.h"

class QualityPage : public CBasePropertyPage {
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
    explicit QualityPage(LPUNKNOWN outer);

    // The filter's settings shown in the controls; nothing checked where a read fails.
    void show_settings();

    ISonrelSetting* m_settings = nullptr;  // the filter's, one reference held while connected
    bool m_regulation_shown = false;       // the filter's PTS regulation as the box last showed it
};
