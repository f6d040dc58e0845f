/*
 * Runs the isdnsim program as a child process for one test and talks to it two ways: text commands
 * over its control socket, and the transcript file it writes, which is read a piece at a time.
 * start launches it in a fresh temporary folder and blocks until the transcript's READY line
 * reports the port and the application-id range. stop asks it to quit and kills it if it does not.
 * lines and waitFor read the transcript onward from where the last read stopped, keeping an
 * unfinished trailing line for the next read, so lines_ grows across calls until the next start
 * resets it.
 */
#include "IsdnSimFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

namespace isdnsim {

namespace {
QString programPath()
{
    // ISDNSIM_PROGRAM in the environment overrides the path built in through the macro of the same
    // name.
    const QString configured = qEnvironmentVariable("ISDNSIM_PROGRAM");
    return configured.isEmpty() ? QStringLiteral(ISDNSIM_PROGRAM) : configured;
}
} // namespace

IsdnSimFixture::~IsdnSimFixture()
{
    stop();
}

bool IsdnSimFixture::start(const Options& options)
{
    // Ends any earlier process first, so one fixture drives at most one simulator at a time.
    stop();
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/isdnsim-XXXXXX"));
    if (!dir_->isValid()) {
        error_ = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    // ISDNSIM_KEEP=1 keeps the folder (transcript, WAVE files) for a look after the test.
    if (qEnvironmentVariableIntValue("ISDNSIM_KEEP") != 0) {
        dir_->setAutoRemove(false);
        qInfo("isdnsim folder: %s", qPrintable(dir_->path()));
    }
    // The transcript bookkeeping is reset together with the folder, because readOffset_ and
    // partial_ refer to the old file.
    lines_.clear();
    readOffset_ = 0;
    partial_.clear();
    process_ = std::make_unique<QProcess>();
    process_->setStandardOutputFile(folder() + QStringLiteral("/stdout.txt"));
    process_->setStandardErrorFile(folder() + QStringLiteral("/stderr.txt"));
    // Port 0 and appl auto let the simulator choose both, and it reports them on its READY line.
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--speed"), QString::number(options.speed),
                          QStringLiteral("--transcript"), transcriptPath(),
                          QStringLiteral("--control"), controlPath(),
                          QStringLiteral("--out"), folder(),
                          QStringLiteral("--appl"), QStringLiteral("auto")};
    if (options.lockstep) arguments << QStringLiteral("--lockstep");
    if (!options.scenario.isEmpty()) arguments << QStringLiteral("--scenario") << options.scenario;
    arguments << options.arguments;
    process_->start(programPath(), arguments);
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start %1: %2").arg(programPath(), process_->errorString());
        return false;
    }
    // Waits for the first READY line; on a timeout, or if the process exits first, whatever it
    // wrote to stderr becomes the error text.
    const auto ready = waitFor(QStringLiteral("READY"), {}, 10000);
    if (!ready) {
        QFile errors(folder() + QStringLiteral("/stderr.txt"));
        errors.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("isdnsim did not get ready: %1").arg(QString::fromUtf8(errors.readAll()));
        return false;
    }
    port_ = static_cast<quint16>(ready->number(QStringLiteral("port")));
    // The appl field has the form first-last, e.g. "17-24" gives 17 and 24; a missing part becomes
    // 0.
    const QStringList appl = ready->value(QStringLiteral("appl")).split(QLatin1Char('-'));
    firstAppl_ = appl.value(0).toInt();
    lastAppl_ = appl.value(1).toInt();
    if (options.writeCapiRc && !writeCapiRc(QDir::homePath())) {
        error_ = QStringLiteral("cannot write ~/.capi20rc");
        return false;
    }
    return true;
}

void IsdnSimFixture::stop()
{
    // A quit command comes first and gives the simulator a chance to finish on its own; kill is
    // used only if it has not ended after 5 s.
    if (process_ && process_->state() != QProcess::NotRunning) {
        command(QStringLiteral("quit"));
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    // The control socket is dropped before the process, so the next command opens a fresh
    // connection to whichever process runs then.
    control_.reset();
    process_.reset();
}

bool IsdnSimFixture::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString IsdnSimFixture::capiRcText(quint16 port)
{
    // The library cuts the last character of every line, so the file must end in a newline.
    return QStringLiteral("REMOTE fritzbox 127.0.0.1 %1\nTRACELEVEL 0\n").arg(port);
}

bool IsdnSimFixture::writeCapiRc(const QString& homeDir) const
{
    QFile file(homeDir + QStringLiteral("/.capi20rc"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // write returns the byte count, so 0 or -1 counts as failure.
    return file.write(capiRcText(port_).toLatin1()) > 0;
}

QString IsdnSimFixture::command(const QString& line)
{
    if (!isRunning()) return QStringLiteral("error not running");
    // The socket is opened on the first command and then kept for every later one; a failed
    // connect leaves none, so the next command tries again.
    if (!control_) {
        control_ = std::make_unique<QLocalSocket>();
        control_->connectToServer(controlPath());
        if (!control_->waitForConnected(5000)) {
            control_.reset();
            return QStringLiteral("error cannot reach the control socket");
        }
    }
    control_->write(line.toUtf8() + '\n');
    control_->flush();
    // Blocks until a whole reply line is there; each wait lasts up to 10 s, and a wait that ends
    // with nothing gives "error no reply".
    while (!control_->canReadLine())
        if (!control_->waitForReadyRead(10000)) return QStringLiteral("error no reply");
    return QString::fromUtf8(control_->readLine()).trimmed();
}

int IsdnSimFixture::placeCall(const QString& plan)
{
    const QString reply = command(QStringLiteral("call ") + plan);
    if (!reply.startsWith(QLatin1String("ok call="))) {
        error_ = reply;
        return 0;
    }
    // Skips the 8 characters of "ok call=", e.g. "ok call=3" gives 3.
    return reply.mid(8).toInt();
}

bool IsdnSimFixture::hangup(int call, std::optional<quint16> reason)
{
    QString line = QStringLiteral("hangup call=%1").arg(call);
    // The reason goes out as 0x plus four hex digits, e.g. 16 becomes "reason=0x0010".
    if (reason) line += QStringLiteral(" reason=0x%1").arg(*reason, 4, 16, QLatin1Char('0'));
    return command(line) == QLatin1String("ok");
}

bool IsdnSimFixture::pressKeys(int call, const QString& digits)
{
    return command(QStringLiteral("keys call=%1 digits=%2").arg(call).arg(digits)) == QLatin1String("ok");
}

void IsdnSimFixture::readTranscript()
{
    QFile file(transcriptPath());
    // A transcript not yet created is not an error: nothing is read, and the next call tries again
    // from the same offset.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(readOffset_)) return;
    const QByteArray chunk = file.readAll();
    readOffset_ += chunk.size();
    partial_ += chunk;
    // Only complete lines are parsed; lines that TranscriptLine::parse refuses are dropped, and
    // bytes after the last newline wait in partial_.
    int end;
    while ((end = partial_.indexOf('\n')) >= 0) {
        if (const auto line = TranscriptLine::parse(QString::fromUtf8(partial_.left(end)))) lines_.append(*line);
        partial_.remove(0, end + 1);
    }
}

QList<TranscriptLine> IsdnSimFixture::lines()
{
    readTranscript();
    return lines_;
}

std::optional<TranscriptLine> IsdnSimFixture::waitFor(const std::function<bool(const TranscriptLine&)>& match,
                                                      int timeoutMs, int from, int* index)
{
    // The timeout is wall-clock time, independent of the simulator's line speed.
    QDeadlineTimer deadline(timeoutMs);
    int checked = from;
    for (;;) {
        // isRunning is checked before the read, so lines written just before the process exits are
        // still searched once before giving up.
        const bool running = isRunning();
        readTranscript();
        // checked carries over between polls, so each line is tested only once; index receives the
        // position, which can serve as from for the next wait.
        for (; checked < lines_.size(); ++checked) {
            if (!match(lines_[checked])) continue;
            if (index) *index = checked;
            return lines_[checked];
        }
        if (deadline.hasExpired() || !running) return std::nullopt;
        // Polls every 2 ms, since the transcript is a plain file.
        QThread::msleep(2);
    }
}

std::optional<TranscriptLine> IsdnSimFixture::waitFor(const QString& name, const QMap<QString, QString>& fields,
                                                      int timeoutMs)
{
    // Every listed field must match exactly and unlisted fields are ignored, e.g. name "END" with
    // {call: "1"} matches the END line of call 1.
    return waitFor(
        [&](const TranscriptLine& line) {
            if (line.name != name) return false;
            for (auto it = fields.begin(); it != fields.end(); ++it)
                if (line.value(it.key()) != it.value()) return false;
            return true;
        },
        timeoutMs);
}

} // namespace isdnsim
