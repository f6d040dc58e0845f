/*
 * Holds what the call window displays. Every setter goes through assign, which stores a value and
 * emits changed() only when the value differs, so repeated calls with the same value stay silent.
 */
#include "call/ConnectionState.h"

// A method that sets several fields, such as resetButtons, emits changed() once for each field
// that actually changes, not once per call.
template <typename T> void ConnectionState::assign(T& field, const T& value)
{
    if (field == value) return;
    field = value;
    emit changed();
}

QString ConnectionState::panel(int index) const
{
    // An index outside 0 to PanelCount-1 yields an empty string instead of reading outside the
    // array.
    return index >= 0 && index < PanelCount ? m_panels[size_t(index)] : QString();
}

void ConnectionState::setAktiv(bool lit)
{
    assign(m_aktiv, lit);
}

void ConnectionState::setVerbindung(bool lit)
{
    assign(m_verbindung, lit);
}

void ConnectionState::setAufnahme(bool lit)
{
    assign(m_aufnahme, lit);
}

void ConnectionState::setPanel(int index, const QString& text)
{
    // An out-of-range index is ignored without emitting anything.
    if (index >= 0 && index < PanelCount) assign(m_panels[size_t(index)], text);
}

void ConnectionState::clearPanels()
{
    for (int i = 0; i < PanelCount; ++i) setPanel(i, {});
}

void ConnectionState::setKeys(const QString& text)
{
    assign(m_keys, text);
}

void ConnectionState::setCaller(const QString& text)
{
    assign(m_caller, text);
}

void ConnectionState::setLine(const QString& text)
{
    assign(m_line, text);
}

void ConnectionState::setCaption(const QString& text)
{
    assign(m_caption, text);
}

void ConnectionState::setWindowVisible(bool visible)
{
    // The buttons are reset only when a hidden window becomes visible, and before the flag
    // changes. Showing a window that is already visible keeps its connected-call buttons.
    if (visible && !m_windowVisible) resetButtons();
    assign(m_windowVisible, visible);
}

void ConnectionState::resetButtons()
{
    assign(m_annehmenVisible, true);
    assign(m_auflegenVisible, false);
    assign(m_parkenEnabled, false);
    assign(m_mithoerenEnabled, false);
    assign(m_sprechenEnabled, false);
}

void ConnectionState::showConnectedButtons(bool canPark)
{
    assign(m_annehmenVisible, false);
    assign(m_auflegenVisible, true);
    assign(m_parkenEnabled, canPark);
    assign(m_mithoerenEnabled, true);
    assign(m_sprechenEnabled, true);
}

void ConnectionState::setSprechenEnabled(bool enabled)
{
    assign(m_sprechenEnabled, enabled);
}

void ConnectionState::setCaptions(const QString& mithoeren, const QString& sprechen)
{
    assign(m_mithoerenCaption, mithoeren);
    assign(m_sprechenCaption, sprechen);
}
