#pragma once
// What a call connection's window shows: the three status labels lit or dark, the status panels, the
// key, caller and line labels, and which buttons are visible or enabled. The call window only displays
// it; tests read it. Every change that alters a value emits changed().
#include <QObject>
#include <QString>
#include <array>

class ConnectionState : public QObject {
    Q_OBJECT
public:
    static constexpr int PanelCount = 4; // ring countdown, announcement-only, deactivated, spare

    bool aktiv() const { return m_aktiv; }
    bool verbindung() const { return m_verbindung; }
    bool aufnahme() const { return m_aufnahme; }
    QString panel(int index) const;
    QString keys() const { return m_keys; }
    QString caller() const { return m_caller; }
    QString line() const { return m_line; }
    QString caption() const { return m_caption; }
    bool windowVisible() const { return m_windowVisible; }
    bool annehmenVisible() const { return m_annehmenVisible; }
    bool auflegenVisible() const { return m_auflegenVisible; }
    bool parkenEnabled() const { return m_parkenEnabled; }
    bool mithoerenEnabled() const { return m_mithoerenEnabled; }
    bool sprechenEnabled() const { return m_sprechenEnabled; }
    QString mithoerenCaption() const { return m_mithoerenCaption; }
    QString sprechenCaption() const { return m_sprechenCaption; }

    void setAktiv(bool lit);
    void setVerbindung(bool lit);
    void setAufnahme(bool lit);
    void setPanel(int index, const QString& text);
    void clearPanels();
    void setKeys(const QString& text);
    void setCaller(const QString& text);
    void setLine(const QString& text);
    void setCaption(const QString& text);
    void setWindowVisible(bool visible);
    // The buttons as the window shows them when it appears: only "AB starten" usable.
    void resetButtons();
    // The B channel is up: "Auflegen" instead of "AB starten", listening and speaking usable.
    void showConnectedButtons(bool canPark);
    void setSprechenEnabled(bool enabled);
    void setCaptions(const QString& mithoeren, const QString& sprechen);

signals:
    void changed();
    // The window is to come to the front (a call came in and pop-ups are wanted).
    void popupRequested();

private:
    template <typename T> void assign(T& field, const T& value);

    bool m_aktiv = false;
    bool m_verbindung = false;
    bool m_aufnahme = false;
    std::array<QString, PanelCount> m_panels;
    QString m_keys;
    QString m_caller;
    QString m_line;
    QString m_caption;
    bool m_windowVisible = false;
    bool m_annehmenVisible = true;
    bool m_auflegenVisible = false;
    bool m_parkenEnabled = false;
    bool m_mithoerenEnabled = false;
    bool m_sprechenEnabled = false;
    QString m_mithoerenCaption = QStringLiteral("&Hören aus");
    QString m_sprechenCaption = QStringLiteral("&Sprechen aus");
};
