#include "cachetest/gui/PlatformStart.h"

#include <unistd.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kx {

namespace {

// A message the toolkit gave while its platform started: printed once the start succeeded, or read
// for the cause when it failed.
struct THeldMessage {
    QtMsgType Type;
    std::optional<std::string> File, Function, Category;
    int Line;
    QString Text;
};

struct TPlatformStart {
    std::mutex Lock;
    bool Holding = false;
    QtMessageHandler Previous = nullptr;
    std::string Program;
    // Where the name of the platform came from, for a platform the toolkit does not have.
    QString NameSource;
    std::vector<THeldMessage> Held;
};

TPlatformStart& State() {
    static TPlatformStart sState;
    return sState;
}

std::optional<std::string> Copy(const char* aText) {
    return aText ? std::optional<std::string>(aText) : std::nullopt;
}
const char* Pointer(const std::optional<std::string>& aText) {
    return aText ? aText->c_str() : nullptr;
}

QString Quote(const QString& aText) {
    return u'"' + aText + u'"';
}

// The text between the first pair of double quotes.
QString Quoted(const QString& aText) {
    const qsizetype lStart = aText.indexOf(u'"');
    const qsizetype lEnd = lStart < 0 ? -1 : aText.indexOf(u'"', lStart + 1);
    return lEnd < 0 ? QString() : aText.mid(lStart + 1, lEnd - lStart - 1);
}

// The platforms the toolkit has, as its fatal message lists them, in order of name.
QString Platforms(const QString& aFatal) {
    static const QString cIntro = QStringLiteral("Available platform plugins are: ");
    const qsizetype lAt = aFatal.indexOf(cIntro);
    if (lAt < 0) return QStringLiteral("none");
    QString lList = aFatal.mid(lAt + cIntro.size());
    lList = lList.left(lList.indexOf(u'\n')).trimmed();
    if (lList.endsWith(u'.')) lList.chop(1);
    QStringList lNames = lList.split(QStringLiteral(", "), Qt::SkipEmptyParts);
    lNames.sort();
    return lNames.join(QStringLiteral(", "));
}

// Why one platform did not start, from what the toolkit said while trying it.
QString AttemptCause(const QString& aName, bool aFound, const QStringList& aSaid, const QString& aNameSource,
                     const QString& aFatal) {
    if (!aFound)
        return QStringLiteral("no platform %1 (%2); the platforms are: %3")
            .arg(Quote(aName), aNameSource, Platforms(aFatal));
    static const QString cNoXServer = QStringLiteral("could not connect to display");
    for (const QString& lText : aSaid) {
        if (aName == u"xcb" && lText.startsWith(cNoXServer)) {
            const QString lDisplay = lText.mid(cNoXServer.size()).trimmed();
            return lDisplay.isEmpty() ? QStringLiteral("cannot open an X display (DISPLAY is not set)")
                                      : QStringLiteral("cannot open the display ") + Quote(lDisplay);
        }
        if (aName.startsWith(u"wayland") && lText.startsWith(u"Failed to create wl_display"))
            return QStringLiteral("cannot connect to the Wayland display ") +
                   Quote(qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0")));
    }
    QString lCause = QStringLiteral("the platform ") + Quote(aName) + QStringLiteral(" could not start");
    if (!aSaid.isEmpty()) lCause += QStringLiteral(": ") + aSaid.last();
    return lCause;
}

// The cause of each platform tried, in the order tried; empty when the messages show none tried
// (a fatal message of another kind).
QString Cause(const TPlatformStart& aState, const QString& aFatal) {
    static const QString cNotLoaded = QStringLiteral("Could not load the Qt platform plugin ");
    static const QString cNotFound = QStringLiteral("Could not find the Qt platform plugin ");
    QStringList lCauses, lSaid;
    for (const THeldMessage& lMessage : aState.Held) {
        const bool lPlugin = lMessage.Category && *lMessage.Category == "qt.qpa.plugin";
        const bool lNotLoaded = lPlugin && lMessage.Text.startsWith(cNotLoaded);
        if (lNotLoaded || (lPlugin && lMessage.Text.startsWith(cNotFound))) {
            lCauses << AttemptCause(Quoted(lMessage.Text), lNotLoaded, lSaid, aState.NameSource, aFatal);
            lSaid.clear();
        } else {
            lSaid << lMessage.Text.simplified();
        }
    }
    return lCauses.join(QStringLiteral("; "));
}

void Replay(TPlatformStart& aState) {
    for (const THeldMessage& lMessage : aState.Held) {
        const QMessageLogContext lContext(Pointer(lMessage.File), lMessage.Line, Pointer(lMessage.Function),
                                          Pointer(lMessage.Category));
        aState.Previous(lMessage.Type, lContext, lMessage.Text);
    }
    aState.Held.clear();
}

void Handle(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
    TPlatformStart& lState = State();
    std::lock_guard lGuard(lState.Lock);
    if (!lState.Holding) {
        lState.Previous(aType, aContext, aText);
        return;
    }
    if (aType != QtFatalMsg) {
        lState.Held.push_back(THeldMessage{aType, Copy(aContext.file), Copy(aContext.function),
                                           Copy(aContext.category), aContext.line, aText});
        return;
    }
    const QString lCause = Cause(lState, aText);
    if (lCause.isEmpty()) {
        // Not the platform's start: the toolkit ends the program as it would have.
        Replay(lState);
        lState.Previous(aType, aContext, aText);
        return;
    }
    // Nothing is made yet that needs cleaning up, and the toolkit would abort on return.
    std::fprintf(stderr, "%s: %s\n", lState.Program.c_str(), lCause.toLocal8Bit().constData());
    std::fflush(stderr);
    _exit(1);
}

} // namespace

void BeginPlatformStart(const char* aProgram, int aArgc, char** aArgv) {
    TPlatformStart& lState = State();
    std::lock_guard lGuard(lState.Lock);
    lState.Program = aProgram;
    lState.NameSource = QStringLiteral("the toolkit's default");
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        lState.NameSource = QStringLiteral("QT_QPA_PLATFORM");
    // The toolkit's option comes before its variable.
    for (int i = 1; i + 1 < aArgc; ++i)
        if (std::strcmp(aArgv[i], "-platform") == 0 || std::strcmp(aArgv[i], "--platform") == 0)
            lState.NameSource = QStringLiteral("-platform");
    lState.Holding = true;
    lState.Previous = qInstallMessageHandler(Handle);
}

void EndPlatformStart() {
    // The application object has set the C library's whole locale from the environment. Number
    // texts that programs read back (a database parameter, say) must not take the user's decimal
    // comma: only the window's own numbers follow the locale, through UserNumberFormat.
    std::setlocale(LC_NUMERIC, "C");
    TPlatformStart& lState = State();
    std::lock_guard lGuard(lState.Lock);
    Replay(lState);
    lState.Holding = false;
    qInstallMessageHandler(lState.Previous);
}

} // namespace kx
