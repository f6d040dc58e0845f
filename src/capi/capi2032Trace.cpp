// The trace file of the CAPI component: CAPI info texts, trace names and the trace line itself.
#include "capi/capi2032.h"
#include "capi/capi2032Internal.h"

#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <algorithm>

using capi2032::hex;

namespace {

// CAPI_REGISTER and the message exchange: 0x10xx and 0x11xx; message, B-protocol and Q.931 causes
// after them. The program's own wording.
struct ErrorRow {
    // The CAPI info value that a row describes; CapiErrorText compares it with the code cast to
    // unsigned.
    quint32 code;
    // Text CapiErrorText returns for that value, read as UTF-8.
    const char* text;
};
// CapiErrorText searches this table front to back and takes the first row that matches, so the
// rows need not be sorted. Each code appears once, which means no row can hide another. A value
// without a row gets the fallback text. Both 0x10xx and 0x11xx carry "CAPI not installed", and
// CapiInfo::NotInstalled is 0x1009.
constexpr ErrorRow errorTexts[] = {
    {0x0000, "kein Fehler"},
    {0x0001, "NCPI not supported by current protocol, NCPI ignored"},
    {0x0002, "Flags not supported by current protocol, flags ignored"},
    {0x0003, "Alert already sent by another application"},
    {0x1001, "Too many applications"},
    {0x1002, "Logical block size to small, must be at least 128 Bytes"},
    {0x1003, "Buffer exceeds 64 kByte"},
    {0x1004, "Message buffer size too small, must be at least 1024 Bytes"},
    {0x1005, "Max. number of logical connections not supported"},
    {0x1006, "Reserved"},
    {0x1007, "The message could not be accepted because of an internal busy condition"},
    {0x1008, "OS resource error (no memory ?)"},
    {0x1009, "CAPI not installed"},
    {0x100A, "Controller does not support external equipment"},
    {0x100B, "Controller does only support external equipment"},
    {0x1101, "Illegal application number"},
    {0x1102, "Illegal command or subcommand or message length less than 12 bytes"},
    {0x1103, "The message could not be accepted because of a queue full condition !! The error code does not "
             "imply that CAPI cannot receive messages directed to another controller, PLCI or NCCI"},
    {0x1104, "Queue is empty"},
    {0x1105, "Queue overflow, a message was lost !! This indicates a configuration error. The only recovery "
             "from this error is to perform a CAPI_RELEASE"},
    {0x1106, "Unknown notification parameter"},
    {0x1107, "The Message could not be accepted because of an internal busy condition"},
    {0x1108, "OS Resource error (no memory ?)"},
    {0x1109, "CAPI not installed"},
    {0x110A, "Controller does not support external equipment"},
    {0x110B, "Controller does only support external equipment"},
    {0x2001, "Message not supported in current state"},
    {0x2002, "Illegal Controller / PLCI / NCCI"},
    {0x2003, "Out of PLCI"},
    {0x2004, "Out of NCCI"},
    {0x2005, "Out of LISTEN"},
    {0x2006, "Out of FAX resources (protocol T.30)"},
    {0x2007, "Illegal message parameter coding"},
    {0x3001, "B1 protocol not supported"},
    {0x3002, "B2 protocol not supported"},
    {0x3003, "B3 protocol not supported"},
    {0x3004, "B1 protocol parameter not supported"},
    {0x3005, "B2 protocol parameter not supported"},
    {0x3006, "B3 protocol parameter not supported"},
    {0x3007, "B protocol combination not supported"},
    {0x3008, "NCPI not supported"},
    {0x3009, "CIP Value unknown"},
    {0x300A, "Flags not supported (reserved bits)"},
    {0x300B, "Facility not supported"},
    {0x300C, "Data length not supported by current protocol"},
    {0x300D, "Reset procedure not supported by current protocol"},
    {0x3301, "Protocol error layer 1 (broken line or B-channel removed by signalling protocol)"},
    {0x3302, "Protocol error layer 2"},
    {0x3303, "Protocol error layer 3"},
    {0x3304, "Another application got that call"},
    {0x3311, "Connecting not successful (remote station is no FAX G3 machine)"},
    {0x3312, "Connecting not successful (training error)"},
    {0x3313, "Disconnected before transfer (remote station does not support transfer mode, e.g. resolution)"},
    {0x3314, "Disconnected during transfer (remote abort)"},
    {0x3315,
     "Disconnected during transfer (remote procedure error, e.g. unsuccessful repetition of T.30 commands)"},
    {0x3316, "Disconnected during transfer (local tx data underrun)"},
    {0x3317, "Disconnected during transfer (local rx data overflow)"},
    {0x3318, "Disconnected during transfer (local abort)"},
    {0x3319, "Illegal parameter coding (e.g. SFF coding error)"},
    {0x3481, "Unallocated (unassigned) number"},
    {0x3482, "No route to specified transit network"},
    {0x3483, "No route to destination"},
    {0x3486, "Channel unacceptable"},
    {0x3487, "Call awarded and being delivered in an established channel"},
    {0x3490, "Normal call clearing"},
    {0x3491, "User busy"},
    {0x3492, "No user responding"},
    {0x3493, "No answer from user (user alerted)"},
    {0x3495, "Call rejected"},
    {0x3496, "Number changed"},
    {0x349A, "Non-selected user clearing"},
    {0x349B, "Destination out of order"},
    {0x349C, "Invalid number format"},
    {0x349D, "Facility rejected"},
    {0x349E, "Response to STATUS ENQUIRY"},
    {0x349F, "Normal, unspecified"},
    {0x34A2, "No circuit / channel available"},
    {0x34A6, "Network out of order"},
    {0x34A9, "Temporary failure"},
    {0x34AA, "Switching equipment congestion"},
    {0x34AB, "Access information discarded"},
    {0x34AC, "Requested circuit / channel not available"},
    {0x34AF, "Resources unavailable, unspecified"},
    {0x34B1, "Quality of service unavailable"},
    {0x34B2, "Requested facility not subscribed"},
    {0x34B9, "Bearer capability not authorized"},
    {0x34BA, "Bearer capability not presently available"},
    {0x34BF, "Service or option not available, unspecified"},
    {0x34C1, "Bearer capability not implemented"},
    {0x34C2, "Channel type not implemented"},
    {0x34C5, "Requested facility not implemented"},
    {0x34C6, "Only restricted digital information bearer capability is available"},
    {0x34CF, "Service or option not implemented, unspecified"},
    {0x34D1, "Invalid call reference value"},
    {0x34D2, "Identified channel does not exist"},
    {0x34D3, "A suspended call exists, but this call identity does not"},
    {0x34D4, "Call identity in use"},
    {0x34D5, "No call suspended"},
    {0x34D6, "Call having the requested call identity has been cleared"},
    {0x34D8, "Incompatible destination"},
    {0x34DB, "Invalid transit network selection"},
    {0x34DF, "Invalid message, unspecified"},
    {0x34E0, "Mandatory information element is missing"},
    {0x34E1, "Message type non-existent or not implemented"},
    {0x34E2, "Message not compatible with call state or message type non-existent or not implemented"},
    {0x34E3, "Information element non-existent or not implemented"},
    {0x34E4, "Invalid information element contents"},
    {0x34E5, "Message not compatible with call state"},
    {0x34E6, "Recovery on timer expiry"},
    {0x34EF, "Protocol error, unspecified"},
    {0x34FF, "Interworking, unspecified"},
};
// The table must hold exactly 111 rows. Adding or removing a row fails the build until this count
// is changed as well.
static_assert(std::size(errorTexts) == 111);

// The names the trace gives commands and subcommands; others get none.
constexpr std::pair<quint8, const char*> commandNames[] = {
    {CapiCmd::ALERT, "ALERT"},
    {CapiCmd::CONNECT, "CONNECT"},
    {CapiCmd::CONNECT_ACTIVE, "CONNECT_ACTIVE"},
    {CapiCmd::DISCONNECT, "DISCONNECT"},
    {CapiCmd::LISTEN, "LISTEN"},
    {CapiCmd::INFO, "INFO"},
    {CapiCmd::SELECT_B_PROTOCOL, "SELECT_B_PROTOCOL"},
    {CapiCmd::FACILITY, "FACILITY"},
    {CapiCmd::CONNECT_B3, "CONNECT_B3"},
    {CapiCmd::CONNECT_B3_ACTIVE, "CONNECT_B3_ACTIVE"},
    {CapiCmd::DISCONNECT_B3, "DISCONNECT_B3"},
    {CapiCmd::DATA_B3, "DATA_B3"},
    {CapiCmd::RESET_B3, "RESET_B3"},
    {CapiCmd::CONNECT_B3_T90_ACTIVE, "CONNECT_B3_T90_ACTIVE"},
};
// These suffixes are appended straight after the command name. An unknown subcommand adds nothing.
constexpr std::pair<quint8, const char*> subCommandSuffixes[] = {
    {CapiCmd::REQ, "-REQ"},
    {CapiCmd::CONF, "-CONF"},
    {CapiCmd::IND, "-IND"},
    {CapiCmd::RESP, "-RESP"},
};

// Returns the name stored for code by searching the table in order, or an empty string when no
// entry matches. For example, CapiCmd::MANUFACTURER (0xFF) is in no table, so its trace line shows
// "(" followed directly by ":".
template <std::size_t N> QLatin1String nameIn(const std::pair<quint8, const char*> (&table)[N], quint8 code)
{
    for (const auto& [key, name] : table)
        if (key == code) return QLatin1String(name);
    return QLatin1String();
}

// True for an empty string and for one made only of spaces. A tab or any other character counts as
// text, so a path of "\t" would still be opened.
bool isBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char(' '); });
}

// Lines of all components and both threads go through one lock, and each line is one write to a
// file opened for appending, so lines of other processes do not cut into it either.
QMutex traceMutex;

} // namespace

// The code is reinterpreted as unsigned before the lookup. CapiInfo::NotRegistered (-1) becomes
// 0xFFFFFFFF, finds no row, gets the unknown-error text, and its code is shown with all 8 digits,
// because hex pads the number but never shortens it. With WithCode, 0x1104 gives "Queue is empty
// (0x1104)" and 1 gives "NCPI not supported by current protocol, NCPI ignored (0x0001)".
QString CapiErrorText(qint32 code, bool WithCode)
{
    const auto value = quint32(code);
    const auto* row = std::find_if(std::begin(errorTexts), std::end(errorTexts),
                                   [value](const ErrorRow& r) { return r.code == value; });
    QString text =
        row == std::end(errorTexts) ? QStringLiteral("unbekannter Fehler") : QString::fromUtf8(row->text);
    if (WithCode) text += QStringLiteral(" (0x") + hex(value, 4) + QLatin1Char(')');
    return text;
}

// WriteTrace runs in both threads and reads the path through this getter. Returning a copy under
// the mutex lets setLogFile change the path at the same time without tearing the string.
QString TCapi20Temp::LogFile() const
{
    QMutexLocker lock(&m_logFileMutex);
    return m_logFile;
}

void TCapi20Temp::setLogFile(const QString& path)
{
    QMutexLocker lock(&m_logFileMutex);
    m_logFile = path;
}

// Builds the whole line first, then appends it under the shared traceMutex. Failures to open or
// write are dropped without a result.
void TCapi20Temp::WriteTrace(const QString& text, qint32 code, PCapiMsg msg)
{
    // The path is read once, so the blank check and the file that gets opened always use the same
    // value even if setLogFile runs meanwhile.
    const QString file = LogFile();
    // The empty-queue answer is never traced, so a polling step that finds nothing leaves no line
    // in the file.
    if (isBlank(file) || code == CapiInfo::QueueEmpty) return;

    QString line = Regional::current().formatDateTime(Clock::Now()) + QLatin1Char(' ') + text;
    // -1 means no code. Any other value, including a negative one, is written in at least four
    // hexadecimal digits, for example ": ERR#1101".
    if (code != -1) line += QStringLiteral(": ERR#") + hex(quint32(code), 4);
    // A null message or one whose length word is 0 adds no dump, so only the text and the code are
    // written.
    if (msg && msg->Length != 0) {
        line += QStringLiteral(" APPL#") + hex(msg->ApplId, 4) + QStringLiteral(" MSG#") +
                hex(msg->MsgNumber, 4) + QStringLiteral(" (") + nameIn(commandNames, msg->Command) +
                nameIn(subCommandSuffixes, msg->SubCommand) + QLatin1Char(':');
        // The dump reads Length bytes from the start of the header, so Length must not exceed what
        // may be read at msg. CapiInbox cuts the length word of its copies down to the bytes it
        // copied.
        const auto* bytes = reinterpret_cast<const quint8*>(msg);
        for (int i = 0; i < msg->Length; ++i) {
            line += hex(bytes[i], 2) + QLatin1Char(' ');
            // After byte index 7, the end of the 8-byte header, "- " separates the header from the
            // parameters. A 12-byte message with ApplId 1 reads "0C 00 01 00 …" for its header,
            // then "- ", then its 4 parameter bytes.
            if (i == 7) line += QStringLiteral("- ");
        }
        line += QLatin1Char(')');
    }
    // CRLF ends the line on every platform.
    line += QStringLiteral("\r\n");
    // The line is encoded before the lock is taken, so the lock covers only the file access.
    const QByteArray encoded = TextCodec::encode(line);

    // Held until the function returns, so the open and the single write of one line never
    // interleave with another component's line.
    QMutexLocker lock(&traceMutex);
    // Opened anew for each line and closed when trace goes out of scope, so a path changed by
    // setLogFile takes effect from the next line.
    QFile trace(file);
    // A trace that cannot be written never fails the operation that traced.
    if (!trace.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    // One unbuffered write of the whole encoded line to a file opened for appending. Its result is
    // ignored.
    trace.write(encoded);
}
