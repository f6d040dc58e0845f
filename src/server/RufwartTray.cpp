/*
 * Draws the tray's four state icons in code and builds the tray icon with its context menu. The
 * menu's actions call the server's handlers directly, and the server's trayChanged and notice
 * signals drive update and the balloon. update reads icon, tooltip, the check mark and the enabled
 * state of "&Eigenschaften" from the server each time, so the tray keeps no state of its own
 * beyond the last click time.
 */
#include "server/RufwartTray.h"

#include "config/ABConsts.h"
#include "config/ProgramOptions.h"
#include "server/Main.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFont>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QUrl>

namespace {

// Each state's colours: the body of the machine and its lamp (none: dark).
struct IconLook {
    const char* name;
    QColor body;
    QColor lamp;
};
// The names are those of TfrmRufwart's icon constants; a name missing here gets no pixmap at all.
const IconLook iconLooks[] = {
    {"Active", QColor(0x2e, 0x6d, 0xb4), QColor(0xe0, 0x30, 0x30)},
    {"Off", QColor(0x80, 0x80, 0x80), QColor()},
    {"Standby_Msg", QColor(0x2e, 0x8b, 0x57), QColor(0xff, 0xc8, 0x00)},
    {"Standby_NoMsg", QColor(0x2e, 0x8b, 0x57), QColor()},
};

// An answering machine seen from above: the body, the tape window with two reels, and the lamp.
QPixmap drawIcon(const IconLook& look, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes are laid out on a 32-unit grid scaled to the requested size: at size 16, u is 0.5, so
    // the body spans 1..15 across and 3..13 down.
    const qreal u = size / 32.0;
    p.setPen(QPen(look.body.darker(150), 1.5 * u));
    p.setBrush(look.body);
    p.drawRoundedRect(QRectF(2 * u, 6 * u, 28 * u, 20 * u), 3 * u, 3 * u);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(6 * u, 10 * u, 20 * u, 10 * u), 2 * u, 2 * u);
    p.setBrush(look.body.darker(130));
    p.drawEllipse(QPointF(11 * u, 15 * u), 3 * u, 3 * u);
    p.drawEllipse(QPointF(21 * u, 15 * u), 3 * u, 3 * u);
    // An invalid lamp colour means the lamp is off and is painted dark grey instead.
    p.setBrush(look.lamp.isValid() ? look.lamp : QColor(0x40, 0x40, 0x40));
    p.drawEllipse(QPointF(25 * u, 23 * u), 2 * u, 2 * u);
    // Only the "Off" state gets the red diagonal stroke, from the lower left to the upper right
    // corner.
    if (!look.lamp.isValid() && QLatin1String(look.name) == QLatin1String("Off")) {
        p.setPen(QPen(QColor(0xc0, 0x20, 0x20), 3 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5 * u, 27 * u), QPointF(27 * u, 5 * u));
    }
    return pixmap;
}

} // namespace

// A linear search by name; an unknown name returns a null pixmap.
QPixmap TRufwartTray::IconPixmap(const QString& name, int size)
{
    for (const IconLook& look : iconLooks)
        if (name == QLatin1String(look.name)) return drawIcon(look, size);
    return {};
}

QIcon TRufwartTray::Icon(const QString& name)
{
    QIcon icon;
    // Null pixmaps are skipped, so an unknown name yields an empty QIcon rather than a broken one.
    for (const int size : {16, 22, 32, 64})
        if (const QPixmap pixmap = IconPixmap(name, size); !pixmap.isNull()) icon.addPixmap(pixmap);
    return icon;
}

TRufwartTray::TRufwartTray(TfrmRufwart& server, QObject* parent) : QObject(parent), m_server(server)
{
    // The bold font marks "&Journal" as the item the icon's click also runs.
    popupTrayOpen = popupTray.addAction(QStringLiteral("&Journal"), &server, &TfrmRufwart::popupTrayOpenClick);
    QFont bold = popupTrayOpen->font();
    bold.setBold(true); // the default item
    popupTrayOpen->setFont(bold);
    popupTray.addSeparator();
    popupTrayEin = popupTray.addAction(QStringLiteral("&Ein"), &server, &TfrmRufwart::popupTrayEinClick);
    popupTrayEin->setCheckable(true);
    popupTrayEnde = popupTray.addAction(QStringLiteral("&Beenden"), &server, &TfrmRufwart::popupBeendenClick);
    popupTray.addSeparator();
    popupTrayHilfe = popupTray.addAction(QStringLiteral("&Hilfe"), this, &TRufwartTray::popupTrayHilfeClick);
    popupInfo = popupTray.addAction(QStringLiteral("&Info"), this, &TRufwartTray::popupInfoClick);
    popupTrayEigenschaften = popupTray.addAction(QStringLiteral("&Eigenschaften"), &server,
                                                 &TfrmRufwart::popupTrayEigenschaftenClick);
    // The check mark follows the server, not the click.
    connect(popupTrayEin, &QAction::triggered, this, &TRufwartTray::update);

    TrayIcon.setContextMenu(&popupTray);
    connect(&TrayIcon, &QSystemTrayIcon::activated, this, &TRufwartTray::TrayIconClick);
    // Every server state change repaints the whole tray from the server's getters.
    connect(&server, &TfrmRufwart::trayChanged, this, &TRufwartTray::update);
    connect(&server, &TfrmRufwart::notice, this, [this](const QString& text) {
        TrayIcon.showMessage(TfrmRufwart::Texte(QStringLiteral("AB")), text, QSystemTrayIcon::Warning);
    });
    // Filled in before show so the first icon and tooltip already match the server.
    update();
    TrayIcon.show();
}

void TRufwartTray::update()
{
    TrayIcon.setIcon(Icon(m_server.TrayIcon()));
    TrayIcon.setToolTip(m_server.TrayToolTip());
    popupTrayEin->setChecked(m_server.Ein());
    popupTrayEigenschaften->setEnabled(m_server.EigenschaftenEnabled());
}

void TRufwartTray::TrayIconClick(QSystemTrayIcon::ActivationReason reason)
{
    // Context-menu and middle-click activations are ignored; the menu opens by itself.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    // A double click arrives as a click and then the double click: one start for both.
    const bool secondHalf = reason == QSystemTrayIcon::DoubleClick && m_lastClick.isValid() &&
                            m_lastClick.elapsed() <= QApplication::doubleClickInterval();
    // Cleared on every activation so one click can pair with at most one double click.
    m_lastClick.invalidate();
    if (reason == QSystemTrayIcon::Trigger) m_lastClick.start();
    if (!secondHalf) m_server.popupTrayOpenClick();
}

void TRufwartTray::popupTrayHilfeClick()
{
    // The index page is looked up under the program directory and handed to the desktop's default
    // handler.
    const QString page = ABConsts::ProgramDir() + QStringLiteral("help/Rufwart_Index.htm");
    QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void TRufwartTray::popupInfoClick()
{
    QMessageBox::about(nullptr, QStringLiteral("Info"),
                       QStringLiteral("<b>Rufwart</b> %1<br>%2").arg(ProgramOptions::version(),
                                                                    TfrmRufwart::Texte(QStringLiteral("AB"))));
}
