/*
 * Starts real SIP peers as child processes for tests and gives helpers for checking recorded
 * audio. The registrar fills its packaged configuration with a free port, the module folder and
 * one check per user; the phone is configured by files in a temporary home and driven over a TCP
 * control socket with netstring-framed JSON. Both merge the child's output into output_, which
 * every output() call extends, and stop through endProcess. readWave, loudest and findInSignal
 * read 8000 Hz 16-bit mono WAV data and locate a reference stretch in a recording by normalised
 * cross-correlation.
 */
#include "SipPeers.h"

#include "support/EndProcess.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtEndian>
#include <cmath>

// The registrar's configuration is a resource of this static library: the linker keeps it only when
// it is named.
static void initResources() { Q_INIT_RESOURCE(sippeers); }

namespace SipPeers {

namespace {

constexpr int StartLimitMs = 20000; // a safety net against a hanging test, not a measurement
// Time granted to a child process to end when it is stopped or restarted.
constexpr int StopLimitMs = 5000;
// Gap left between two keys in sendKeys.
constexpr int KeyPauseMs = 300;

// Free means both a TCP listen and a UDP bind on loopback succeed; both sockets are released when
// the function returns.
bool portFree(quint16 port)
{
    QTcpServer tcp;
    QUdpSocket udp;
    return tcp.listen(QHostAddress::LocalHost, port) && udp.bind(QHostAddress::LocalHost, port);
}

// Connects with a 200 ms limit and drops the probe at once; used to see whether the registrar
// listens on TCP yet.
bool canConnect(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool up = probe.waitForConnected(200);
    probe.abort();
    return up;
}

// PATH is searched first, then the two fixed folders.
QString program(const QString& name)
{
    // Both live in /usr/sbin or /usr/bin, which a test's PATH may lack.
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty()) found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin"});
    return found;
}

// Takes the first multiarch folder under /usr/lib whose module folder holds tm.so, else the folder
// without an architecture.
QString kamailioModules()
{
    for (const QString& arch : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = QStringLiteral("/usr/lib/%1/kamailio/modules").arg(arch);
        if (QFile::exists(dir + QStringLiteral("/tm.so"))) return dir;
    }
    return QStringLiteral("/usr/lib/kamailio/modules");
}

// Only letters, digits, '_', '.' and '-' pass, because users and passwords are pasted into quoted
// strings of the configuration script.
bool isPlainWord(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return word.match(text).hasMatch();
}

// True only if the file opened and every UTF-8 byte of text was written.
bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

// The system picks an ephemeral port, which is closed and then checked on TCP and UDP;
// withNeighbour also needs port + 1, so 65535 is skipped. After 50 failed attempts, or when
// listening fails at all, it returns 0.
quint16 freePort(bool withNeighbour)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
        const quint16 port = probe.serverPort();
        probe.close();
        if (port == 65535 && withNeighbour) continue;
        if (portFree(port) && (!withNeighbour || portFree(quint16(port + 1)))) return port;
    }
    return 0;
}

// --- Registrar ---------------------------------------------------------------------------------

Registrar::~Registrar() { stop(); }

// Every user name and password is checked before anything is created; the temporary folder and
// port are kept for later restarts.
bool Registrar::start(const QMap<QString, QString>& users)
{
    for (auto it = users.begin(); it != users.end(); ++it)
        if (!isPlainWord(it.key()) || !isPlainWord(it.value())) {
            error_ = QStringLiteral("user names and passwords must be plain words");
            return false;
        }
    users_ = users;
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kamailio-XXXXXX"));
    port_ = freePort();
    if (!dir_->isValid() || port_ == 0) {
        error_ = QStringLiteral("no folder or no free port");
        return false;
    }
    return launch();
}

// Each user becomes one line in the configuration, e.g. user u1 with password pw gives `if ($au ==
// "u1" && pv_www_authenticate("$td", "pw", "0")) route(SAVE);`. The placeholder is replaced
// together with its newline.
bool Registrar::launch()
{
    initResources();
    QFile source(QStringLiteral(":/sipline/kamailio.cfg"));
    if (!source.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("the registrar's configuration is missing from the resources");
        return false;
    }
    QString users;
    for (auto it = users_.begin(); it != users_.end(); ++it)
        users += QStringLiteral("    if ($au == \"%1\" && pv_www_authenticate(\"$td\", \"%2\", \"0\")) route(SAVE);\n")
                     .arg(it.key(), it.value());
    const QString config = QString::fromUtf8(source.readAll())
                               .replace(QStringLiteral("@PORT@"), QString::number(port_))
                               .replace(QStringLiteral("@MODULES@"), kamailioModules())
                               .replace(QStringLiteral("@USERS@\n"), users);
    const QString configPath = dir_->filePath(QStringLiteral("kamailio.cfg"));
    if (!writeText(configPath, config)) {
        error_ = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    QDir().mkpath(dir_->filePath(QStringLiteral("run")));
    const QString kamailio = program(QStringLiteral("kamailio"));
    if (kamailio.isEmpty()) {
        error_ = QStringLiteral("kamailio is not installed (scripts/bootstrap installs it)");
        return false;
    }
    // Output length before this launch, so registrations() counts only lines written by the
    // current process.
    launchedAt_ = output().size();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // In the foreground with its workers, small memory pools, its runtime files in our folder.
    process_->start(kamailio, {"-DD", "-E", "-m", "32", "-M", "8", "-f", configPath, "-Y",
                               dir_->filePath(QStringLiteral("run"))});
    if (!process_->waitForStarted()) {
        error_ = QStringLiteral("kamailio did not start");
        return false;
    }
    // It binds UDP and TCP before it forks its workers; a SIP datagram sent before then waits.
    if (!waitUntil([&] { return process_->state() != QProcess::Running || canConnect(port_); }, StartLimitMs) ||
        process_->state() != QProcess::Running) {
        error_ = QStringLiteral("kamailio did not listen: ") + QString::fromUtf8(output().right(2000));
        return false;
    }
    return true;
}

// Needs an earlier successful start for the folder and port; output() drains the old process's
// last lines before the new launch records its starting offset.
bool Registrar::restart()
{
    if (!dir_) return false;
    if (process_) endProcess(*process_, StopLimitMs);
    output();
    return launch();
}

void Registrar::stop()
{
    if (process_) endProcess(*process_, StopLimitMs);
}

// Counts whole lines, so "registered u1\n" does not count a line for u10.
int Registrar::registrations(const QString& user)
{
    return int(output().mid(launchedAt_).count("registered " + user.toUtf8() + '\n'));
}

bool Registrar::isRunning() const { return process_ && process_->state() == QProcess::Running; }

// Each call appends what the process has written since the previous call and returns the whole
// history.
QByteArray Registrar::output()
{
    if (process_) output_ += process_->readAll();
    return output_;
}

// --- Phone -------------------------------------------------------------------------------------

Phone::~Phone() { stop(); }

// The account line decides registration: without a registrar regint=0, otherwise auth_pass and
// regint=600. HOME is pointed at the temporary folder, then the control socket is connected; with
// a registrar, start returns only after a 200 registration or a refusal appears in the output.
bool Phone::start(const QString& microphone, const Account& account)
{
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/baresip-XXXXXX"));
    const quint16 controlPort = freePort();
    if (!dir_->isValid() || controlPort == 0) {
        error_ = QStringLiteral("no folder or no free port");
        return false;
    }
    const QString home = dir_->path();
    // No sound card: the microphone is a file, the loudspeaker ALSA's null device; the sndfile filter
    // writes what goes out and what comes in. The SIP port is any; peers reach it through the registrar.
    const QString config = QStringLiteral("poll_method\t\tepoll\n"
                                          "sip_listen\t\t127.0.0.1:0\n"
                                          "net_interface\t\t127.0.0.1\n"
                                          "call_local_timeout\t120\n"
                                          "call_max_calls\t\t%4\n"
                                          "audio_player\t\talsa,null\n"
                                          "audio_alert\t\talsa,null\n"
                                          "audio_source\t\taufile,%1\n"
                                          "ausrc_srate\t\t8000\n"
                                          "auplay_srate\t\t8000\n"
                                          "ausrc_channels\t\t1\n"
                                          "auplay_channels\t\t1\n"
                                          "module_path\t\t/usr/lib/baresip/modules\n"
                                          "module\t\t\tg711.so\n"
                                          "module\t\t\taufile.so\n"
                                          "module\t\t\talsa.so\n"
                                          "%5"
                                          "module_app\t\taccount.so\n"
                                          "module_app\t\tmenu.so\n"
                                          "module_app\t\tctrl_tcp.so\n"
                                          "ctrl_tcp_listen\t\t127.0.0.1:%2\n"
                                          "snd_path\t\t%3\n")
                               .arg(microphone)
                               .arg(controlPort)
                               .arg(home)
                               .arg(account.maxCalls)
                               .arg(account.dumpAudio ? QStringLiteral("module\t\t\tsndfile.so\n") : QString());
    QString line = account.registrar.isEmpty()
                       ? QStringLiteral("<sip:%1@127.0.0.1>;regint=0").arg(account.user)
                       : QStringLiteral("<sip:%1@%2>;auth_pass=%3;regint=600")
                             .arg(account.user, account.registrar, account.password);
    line += QStringLiteral(";audio_codecs=%1").arg(account.codecs);
    if (account.autoAnswer) line += QStringLiteral(";answermode=auto");
    if (!writeText(home + QStringLiteral("/config"), config) ||
        !writeText(home + QStringLiteral("/accounts"), line + '\n')) {
        error_ = QStringLiteral("cannot write the configuration");
        return false;
    }
    const QString baresip = program(QStringLiteral("baresip"));
    if (baresip.isEmpty()) {
        error_ = QStringLiteral("baresip is not installed (scripts/bootstrap installs it)");
        return false;
    }
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    process_->setProcessEnvironment(env);
    process_->start(baresip, {"-f", home});
    if (!process_->waitForStarted()) {
        error_ = QStringLiteral("baresip did not start");
        return false;
    }
    control_ = std::make_unique<QTcpSocket>();
    QObject::connect(control_.get(), &QTcpSocket::readyRead, [this] { readControl(); });
    // Each poll reconnects while the socket is unconnected, since the control port opens some time
    // after the process starts; a dead process ends the wait early.
    const bool connected = waitUntil(
        [&] {
            if (process_->state() != QProcess::Running) return true;
            if (control_->state() == QAbstractSocket::ConnectedState) return true;
            if (control_->state() == QAbstractSocket::UnconnectedState)
                control_->connectToHost(QHostAddress::LocalHost, controlPort);
            return false;
        },
        StartLimitMs);
    if (!connected || process_->state() != QProcess::Running) {
        error_ = QStringLiteral("baresip's control socket did not open: ") + QString::fromUtf8(output().right(2000));
        return false;
    }
    // baresip's report of a refused registration: "reg: <aor>: 401 Unauthorized (<server>)".
    static const QRegularExpression refused(QStringLiteral("reg: \\S+: [3-6]\\d\\d "));
    if (!account.registrar.isEmpty() &&
        (!waitUntil([&] { return registrations() > 0 || refused.match(QString::fromUtf8(output())).hasMatch(); },
                    StartLimitMs) ||
         registrations() == 0)) {
        error_ = QStringLiteral("baresip did not register: ") + QString::fromUtf8(output().right(2000));
        return false;
    }
    return true;
}

// The control socket is dropped first, so no reply is read while the process ends.
void Phone::stop()
{
    if (control_) control_->abort();
    if (process_) endProcess(*process_, StopLimitMs);
}

// e.g. "14:{"event":true}," has its colon at 2 and a length of 14, so it needs 2 + 1 + 14 + 1 = 18
// bytes before it is parsed and removed. Shorter buffers wait for more data; a length that does
// not parse clears everything buffered. A message can be both an event and a response.
void Phone::readControl()
{
    // Netstrings: "<length>:<JSON>,".
    pending_ += control_->readAll();
    for (;;) {
        const qsizetype colon = pending_.indexOf(':');
        if (colon < 0) return;
        bool ok = false;
        const qsizetype length = pending_.left(colon).toLongLong(&ok);
        if (!ok || length < 0) {
            pending_.clear();
            return;
        }
        if (pending_.size() < colon + 1 + length + 1) return;
        const QJsonObject message = QJsonDocument::fromJson(pending_.mid(colon + 1, length)).object();
        pending_.remove(0, colon + 1 + length + 1);
        if (message.value(QStringLiteral("event")).toBool()) events_.append(message);
        if (message.value(QStringLiteral("response")).toBool()) responses_.append(message);
    }
}

// Each command gets the next token, and the reply with that token decides the result; not
// connected, the process ending or StartLimitMs passing all give false.
bool Phone::command(const QString& name, const QString& params)
{
    if (!control_ || control_->state() != QAbstractSocket::ConnectedState) return false;
    const QString token = QString::number(++token_);
    const QByteArray body = QJsonDocument(QJsonObject{{"command", name}, {"params", params}, {"token", token}})
                                .toJson(QJsonDocument::Compact);
    control_->write(QByteArray::number(body.size()) + ':' + body + ',');
    std::optional<bool> accepted;
    waitUntil(
        [&] {
            for (const QJsonObject& r : std::as_const(responses_))
                if (r.value(QStringLiteral("token")).toString() == token)
                    accepted = r.value(QStringLiteral("ok")).toBool();
            return accepted.has_value() || process_->state() != QProcess::Running;
        },
        StartLimitMs);
    return accepted.value_or(false);
}

bool Phone::dial(const QString& uri) { return command(QStringLiteral("dial"), uri); }
// Stops at the first key the phone refuses.
bool Phone::sendKeys(const QString& digits)
{
    // One key per command, so that each becomes its own event with a start and an end; the pause
    // keeps them apart as a person's key presses are.
    for (const QChar key : digits) {
        if (!command(QStringLiteral("sndcode"), QString(key))) return false;
        // The predicate never holds, so this waits the full KeyPauseMs.
        waitUntil([] { return false; }, KeyPauseMs);
    }
    return true;
}
bool Phone::hangup() { return command(QStringLiteral("hangup")); }

// Processing events first lets data waiting on the control socket reach events_.
QList<QJsonObject> Phone::events()
{
    QCoreApplication::processEvents();
    return events_;
}

// from skips events already seen, e.g. the size of events() taken before dialing; the first
// matching event at or after it is returned, nullopt on time-out.
std::optional<QJsonObject> Phone::waitForEvent(const QString& type, int timeoutMs, int from)
{
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            for (qsizetype i = from; i < events_.size(); ++i)
                if (events_[i].value(QStringLiteral("type")).toString() == type) {
                    found = events_[i];
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

// Counts every 200 line in the whole output of this process, so re-registrations add up.
int Phone::registrations()
{
    // baresip's report of a registration: "<aor>: {0/UDP/v4} 200 OK (<server>) [1 binding]".
    static const QRegularExpression ok(QStringLiteral("\\{\\d+/[A-Z]+/v[46]\\} 200 "));
    int count = 0;
    auto it = ok.globalMatch(QString::fromUtf8(output()));
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// The dump files in the home folder are sorted by name and the first matching kind is returned;
// empty when there is none or start never ran.
QString Phone::dump(const QString& kind) const
{
    if (!dir_) return {};
    const QStringList found =
        QDir(dir_->path()).entryList({QStringLiteral("dump-*-%1.wav").arg(kind)}, QDir::Files, QDir::Name);
    return found.isEmpty() ? QString() : dir_->filePath(found.first());
}

QByteArray Phone::output()
{
    if (process_) output_ += process_->readAll();
    return output_;
}

// --- Audio -------------------------------------------------------------------------------------

std::vector<qint16> readWave(const QString& path, bool growing)
{
    // Anything unreadable, too short or not RIFF/WAVE yields an empty vector.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return {};
    // Walk the chunks: writers put "LIST" and others before "data".
    qsizetype at = 12;
    bool pcm16 = false;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        // The format must be PCM, one channel, 8000 Hz and 16 bits; a data chunk met before such a
        // format yields empty.
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            const auto* f = reinterpret_cast<const uchar*>(bytes.constData() + body);
            pcm16 = qFromLittleEndian<quint16>(f) == 1 && qFromLittleEndian<quint16>(f + 2) == 1 &&
                    qFromLittleEndian<quint32>(f + 4) == 8000 && qFromLittleEndian<quint16>(f + 14) == 16;
        } else if (id == "data") {
            if (!pcm16) return {};
            const qsizetype available = bytes.size() - body;
            // growing ignores the data chunk's size and takes every byte after its header, for a
            // file still being written whose header size is not final; an odd trailing byte is
            // dropped by the division.
            const qsizetype count = (growing ? available : std::min<qsizetype>(size, available)) / 2;
            std::vector<qint16> samples(static_cast<size_t>(count));
            for (qsizetype i = 0; i < count; ++i)
                samples[size_t(i)] = qFromLittleEndian<qint16>(bytes.constData() + body + 2 * i);
            return samples;
        }
        // Chunks are padded to even length: a 5-byte chunk at 12 puts the next one at 12 + 8 + 5 +
        // 1 = 26.
        at = body + size + (size & 1);
    }
    return {};
}

// Windows of length samples start every 400 samples; returns the start of the one with the most
// energy, the earlier on ties, or -1 when samples is shorter than length.
qsizetype loudest(const std::vector<qint16>& samples, qsizetype length)
{
    qsizetype best = -1;
    double bestEnergy = -1;
    for (qsizetype at = 0; at + length <= qsizetype(samples.size()); at += 400) {
        double energy = 0;
        for (qsizetype i = at; i < at + length; ++i) energy += double(samples[size_t(i)]) * samples[size_t(i)];
        if (energy > bestEnergy) bestEnergy = energy, best = at;
    }
    return best;
}

// Returns the default Match for ranges outside either vector or a silent reference. The
// coefficient is dot / sqrt(refEnergy * windowEnergy): a signal holding the reference stretch
// doubled in amplitude at offset 100 scores 1 there. Only a strictly higher score replaces the
// best, so the earliest offset wins ties.
Match findInSignal(const std::vector<qint16>& signal, const std::vector<qint16>& reference, qsizetype from,
                   qsizetype length, qsizetype searchFrom)
{
    Match best;
    searchFrom = std::max<qsizetype>(searchFrom, 0);
    if (from < 0 || length <= 0 || from + length > qsizetype(reference.size()) ||
        qsizetype(signal.size()) < searchFrom + length)
        return best;
    const qint16* ref = reference.data() + from;
    double refEnergy = 0;
    for (qsizetype i = 0; i < length; ++i) refEnergy += double(ref[i]) * ref[i];
    if (refEnergy <= 0) return best;
    // The signal's energy over the sliding window, kept up to date as the window moves.
    double window = 0;
    for (qsizetype i = searchFrom; i < searchFrom + length; ++i) window += double(signal[size_t(i)]) * signal[size_t(i)];
    const qsizetype last = qsizetype(signal.size()) - length;
    for (qsizetype offset = searchFrom; offset <= last; ++offset) {
        if (offset > searchFrom) {
            // Moving the window by one drops the sample that left and adds the one that entered,
            // instead of summing length squares again.
            const double out = signal[size_t(offset - 1)], in = signal[size_t(offset + length - 1)];
            window += in * in - out * out;
        }
        // Windows with no energy are skipped, which also keeps the square root's argument
        // positive.
        if (window > 0) {
            double dot = 0;
            const qint16* s = signal.data() + offset;
            for (qsizetype i = 0; i < length; ++i) dot += double(s[i]) * ref[i];
            const double coefficient = dot / std::sqrt(refEnergy * window);
            if (coefficient > best.coefficient) best = {coefficient, offset};
        }
    }
    return best;
}

} // namespace SipPeers
