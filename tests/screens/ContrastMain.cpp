/*
 * Renders every screen state in light and then dark, grabs each as an image and runs readContrast
 * on it, printing one line per reading and a total. Offscreen and software rendering are used
 * unless the environment already chooses otherwise. User-scope QSettings are redirected into a
 * temporary directory, so settings written during the run land there. The shared Theme is forced
 * to each scheme before that pass builds its hosts, so every state is drawn with that scheme's
 * palette.
 */
#include "ContrastReadings.h"
#include "ScreenHost.h"
#include "ScreenStates.h"
#include "screens/Theme.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

// Prints the contrast of every text, symbol and control outline in every screen state, light and
// dark, drawn as the screenshot command draws them, and fails (status 1) when any is under what
// the accessibility guidelines ask (AA). With state names, only those states; with --failures,
// only the readings that fail. Usage: screens_contrast [--failures] [state ...]
int main(int argc, char **argv) {
    // Values already in the environment win. The platform variable has to be set before
    // QGuiApplication is built, because the application reads it when it starts.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("PlimzetContrast"));
    QCoreApplication::setApplicationName(QStringLiteral("Contrast"));
    // The directory lives until main returns, so it stays valid while every host runs.
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());

    // The remaining arguments are state names. removeAll returns how many --failures flags were
    // present, so any number of them turns filtering on.
    QStringList only = app.arguments().mid(1);
    const bool failuresOnly = only.removeAll(QStringLiteral("--failures")) > 0;
    QTextStream out(stdout);
    int readings = 0;
    int failures = 0;
    for (const auto &[scheme, name] : {std::pair{plimzet::Theme::Scheme::Light, QStringLiteral("light")},
                                       std::pair{plimzet::Theme::Scheme::Dark, QStringLiteral("dark")}}) {
        plimzet::Theme &theme = plimzet::Theme::shared();
        // Applied to the shared theme before this pass creates any host.
        theme.setForced(scheme);
        // Translucent colours print as #AARRGGBB and opaque ones as #RRGGBB, so the printout shows
        // any alpha in the palette.
        const auto hex = [](const QColor &c) {
            return c.name(c.alpha() < 255 ? QColor::HexArgb : QColor::HexRgb);
        };
        out << name << " palette: background " << hex(theme.background()) << ", muted " << hex(theme.muted())
            << ", edge " << hex(theme.edge()) << ", danger " << hex(theme.danger()) << ", success "
            << hex(theme.success()) << ", accent " << hex(theme.accent()) << " (as text "
            << hex(theme.legible(theme.accent())) << ", as fill " << hex(theme.fill(theme.accent()))
            << "), danger as fill " << hex(theme.fill(theme.danger())) << '\n';
        for (const ScreenState &state : screenStates()) {
            // An empty filter keeps every state; a name matching no state simply selects nothing.
            if (!only.isEmpty() && !only.contains(state.name))
                continue;
            ScreenHost host(state.declaration);
            state.prepare(host);
            const QImage image = host.grab();
            for (const ContrastReading &reading : readContrast(host.window(), image)) {
                // Failures are counted before the --failures filter, so the total and the exit
                // status do not depend on it.
                ++readings;
                if (!reading.passes())
                    ++failures;
                if (failuresOnly && reading.passes())
                    continue;
                out << (reading.passes() ? "     " : "FAIL ") << name << '/' << state.name << "  "
                    << QString::number(reading.ratio, 'f', 2) << " (" << reading.minimum << ")  "
                    << reading.kind << "  " << reading.what.simplified() << '\n';
            }
        }
    }
    out << readings << " readings, " << failures << " under AA\n";
    // Only readings actually taken count, so a state filter narrows what can make the run fail.
    return failures == 0 ? 0 : 1;
}
