/*
 * Finds and reads freedesktop desktop entries and the handler of a URL scheme, following the XDG
 * base-directory and mimeapps.list conventions. find() maps a desktop id to the first
 * "<id>.desktop" file in the application folders, read() parses that file's [Desktop Entry] group
 * into a DesktopEntry, and commandLine() turns its Exec line into an argument list that passes no
 * files. schemeHandler() looks up "x-scheme-handler/<scheme>" first among the defaults of every
 * mimeapps.list, then among their added associations minus the removed ones, and last by scanning
 * the MimeType of every entry. All input comes from environment variables and files read anew on
 * each call.
 */
#include "app/ui/DesktopApplications.hpp"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace parlino {

namespace {

// Far above any real entry; a larger file is no desktop entry.
constexpr qint64 largestEntry = 1 << 20;

// Splits a colon-separated variable into folders; an unset or empty variable uses the fallback,
// and empty parts are dropped, so "a::b" gives "a" and "b".
std::vector<std::filesystem::path> pathList(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    const QString text = QString::fromLocal8Bit(value && *value ? value : fallback);
    std::vector<std::filesystem::path> folders;
    for (const QString& part : text.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        folders.emplace_back(part.toStdString());
    }
    return folders;
}

// The string escapes of entry values: \s, \n, \t, \r and \\.
QString unescaped(const QString& value)
{
    // For example, "a\sb" becomes "a b". An unknown escape such as "\x" keeps both characters, and
    // a lone trailing backslash is kept as it is.
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[i + 1];
            const char16_t mapped = next == QLatin1Char('s') ? u' '
                : next == QLatin1Char('n')                  ? u'\n'
                : next == QLatin1Char('t')                  ? u'\t'
                : next == QLatin1Char('r')                  ? u'\r'
                : next == QLatin1Char('\\')                 ? u'\\'
                                                            : u'\0';
            if (mapped != u'\0') {
                result += QChar(mapped);
                ++i;
                continue;
            }
        }
        result += value[i];
    }
    return result;
}

bool isExecutable(const std::filesystem::path& path)
{
    std::error_code error;
    // A path whose type cannot be read counts as not executable; access() tests execute permission
    // for the process's real user.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool programInstalled(const QString& program)
{
    const std::filesystem::path path(program.toStdString());
    // An absolute TryExec is checked where it stands; anything else is joined to each PATH folder
    // in turn, with a fallback PATH when the variable is unset or empty.
    if (path.is_absolute()) {
        return isExecutable(path);
    }
    for (const std::filesystem::path& folder : pathList("PATH", "/usr/local/bin:/usr/bin:/bin")) {
        if (isExecutable(folder / path)) {
            return true;
        }
    }
    return false;
}

// The Exec line's words: spaces separate them, double quotes group them, and inside quotes a
// backslash keeps the next of " ` $ \ literally. Empty for an unclosed quote.
std::optional<QStringList> words(const QString& exec)
{
    // For example, sh -c "echo \"hi\"" gives sh, -c and echo "hi". A quote in the middle of a word
    // continues that word, so a"b c" gives the single word "ab c". An empty pair "" still counts
    // as a word, an empty one. Outside quotes a backslash is an ordinary character.
    QStringList words;
    QString current;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord) {
                words.append(std::exchange(current, QString()));
                inWord = false;
            }
        } else {
            inWord = true;
            if (c == QLatin1Char('"')) {
                quoted = true;
            } else {
                current += c;
            }
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    if (inWord) {
        words.append(current);
    }
    return words;
}

// %% is a percent sign, %c the name, %k the entry's file; other codes stand for files and URLs,
// of which none is passed.
QString expandedCodes(const QString& word, const DesktopEntry& entry)
{
    // A lone trailing % is kept, and an unhandled code such as %x is dropped together with its
    // percent sign; with a name of "Files", "--title=%c" becomes "--title=Files".
    QString result;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] != QLatin1Char('%') || i + 1 >= word.size()) {
            result += word[i];
            continue;
        }
        const QChar code = word[++i];
        if (code == QLatin1Char('%')) {
            result += QLatin1Char('%');
        } else if (code == QLatin1Char('c')) {
            result += entry.name;
        } else if (code == QLatin1Char('k')) {
            result += QString::fromStdString(entry.path.string());
        }
    }
    return result;
}

// One "mimeapps.list": for each group, the desktop ids listed under each type.
using MimeAppsList = QHash<QString, QHash<QString, QStringList>>;

// An unreadable or oversized file gives an empty result. Lines before any header go under the
// group "". Keys are lowercased, and a key that repeats appends its ids to the ones already
// listed.
MimeAppsList readMimeAppsList(const std::filesystem::path& path)
{
    MimeAppsList groups;
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestEntry) {
        return groups;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString group;
    const QString text = decoder(file.read(largestEntry));
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        groups[group][line.left(equals).trimmed().toLower()]
            += line.mid(equals + 1).trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return groups;
}

// The "mimeapps.list" files, the one whose word counts most first; in each folder the current
// desktop's own variant comes before the common one.
std::vector<std::filesystem::path> mimeAppsLists(const std::vector<std::filesystem::path>& applicationFolders)
{
    // With XDG_CURRENT_DESKTOP set to "GNOME:Unity", each folder is tried as gnome-mimeapps.list,
    // then unity-mimeapps.list, then mimeapps.list. The folders run from the config home through
    // the config dirs to the application folders, and an unset HOME gives "/.config" as the
    // fallback config home.
    std::vector<std::string> names;
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    const QString current = QString::fromLocal8Bit(desktops ? desktops : "");
    for (const QString& desktop : current.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        names.push_back(desktop.toLower().toStdString() + "-mimeapps.list");
    }
    names.emplace_back("mimeapps.list");
    const char* home = std::getenv("HOME");
    const std::string fallbackHome = std::string(home ? home : "") + "/.config";
    std::vector<std::filesystem::path> folders = pathList("XDG_CONFIG_HOME", fallbackHome.c_str());
    for (const auto& folder : pathList("XDG_CONFIG_DIRS", "/etc/xdg")) {
        folders.push_back(folder);
    }
    folders.insert(folders.end(), applicationFolders.begin(), applicationFolders.end());
    std::vector<std::filesystem::path> lists;
    for (const auto& folder : folders) {
        for (const auto& name : names) {
            lists.push_back(folder / name);
        }
    }
    return lists;
}

} // namespace

// The data home comes before the data dirs, so a user's own entry is found before a system one
// with the same id.
std::vector<std::filesystem::path> DesktopApplications::applicationFolders()
{
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("HOME");
    const std::string fallbackHome = std::string(home ? home : "") + "/.local/share";
    for (const auto& folder : pathList("XDG_DATA_HOME", fallbackHome.c_str())) {
        folders.push_back(folder / "applications");
    }
    for (const auto& folder : pathList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
        folders.push_back(folder / "applications");
    }
    return folders;
}

std::optional<DesktopEntry> DesktopApplications::find(const QString& desktopId)
{
    // Rejecting ids that are empty, start with a dot, or contain a slash or NUL keeps the file
    // name a single name inside each folder.
    if (desktopId.isEmpty() || desktopId.startsWith(QLatin1Char('.')) || desktopId.contains(QLatin1Char('/'))
        || desktopId.contains(QChar(0))) {
        return std::nullopt;
    }
    const std::string fileName = desktopId.toStdString() + ".desktop";
    for (const std::filesystem::path& folder : applicationFolders()) {
        const std::filesystem::path path = folder / fileName;
        std::error_code error;
        // The first folder in which the file exists decides: its read result is returned, even
        // when that result is empty, and later folders are not tried.
        if (std::filesystem::exists(path, error)) {
            return read(path, desktopId);
        }
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopApplications::read(const std::filesystem::path& path, const QString& desktopId)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestEntry) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(file.read(largestEntry));

    QHash<QString, QString> keys;
    // Only keys in the [Desktop Entry] group count, and the first occurrence of a key wins over
    // any later duplicate.
    bool inMainGroup = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        // Localised variants ("Name[sk]") are not needed to start a program.
        if (!key.contains(QLatin1Char('[')) && !keys.contains(key)) {
            keys.insert(key, unescaped(line.mid(equals + 1).trimmed()));
        }
    }

    // The entry is refused unless it is an application, is not hidden, has an Exec line, and, when
    // it has TryExec, that program is installed.
    if (keys.value(QStringLiteral("Type")) != QLatin1String("Application")
        || keys.value(QStringLiteral("Hidden")) == QLatin1String("true") || keys.value(QStringLiteral("Exec")).isEmpty()) {
        return std::nullopt;
    }
    const QString tryExec = keys.value(QStringLiteral("TryExec"));
    if (!tryExec.isEmpty() && !programInstalled(tryExec)) {
        return std::nullopt;
    }
    DesktopEntry entry;
    entry.id = desktopId;
    entry.path = path;
    entry.name = keys.value(QStringLiteral("Name"));
    entry.icon = keys.value(QStringLiteral("Icon"));
    entry.exec = keys.value(QStringLiteral("Exec"));
    entry.workingDirectory = keys.value(QStringLiteral("Path"));
    entry.mimeTypes = keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return entry;
}

QStringList DesktopApplications::commandLine(const DesktopEntry& entry)
{
    const std::optional<QStringList> split = words(entry.exec);
    // An Exec line with an unclosed quote gives an empty command.
    if (!split) {
        return {};
    }
    static const QStringList fileCodes = {QStringLiteral("%f"), QStringLiteral("%F"), QStringLiteral("%u"),
        QStringLiteral("%U"), QStringLiteral("%d"), QStringLiteral("%D"), QStringLiteral("%n"), QStringLiteral("%N"),
        QStringLiteral("%v"), QStringLiteral("%m")};
    QStringList command;
    for (const QString& word : *split) {
        // File and URL codes are dropped only when they stand as whole words; %i expands to two
        // words, and only when the entry has an icon.
        if (fileCodes.contains(word)) {
            continue;
        }
        if (word == QLatin1String("%i")) {
            if (!entry.icon.isEmpty()) {
                command << QStringLiteral("--icon") << entry.icon;
            }
            continue;
        }
        command << expandedCodes(word, entry);
    }
    // An empty list, or one whose program word is empty, means the entry cannot be started.
    if (command.isEmpty() || command.front().isEmpty()) {
        return {};
    }
    return command;
}

std::optional<DesktopEntry> DesktopApplications::schemeHandler(const QString& scheme)
{
    if (scheme.isEmpty()) {
        return std::nullopt;
    }
    // The scheme is lowercased, so "Mailto" is looked up as "x-scheme-handler/mailto". Every list
    // is read once, up front, for all three passes.
    const QString type = QStringLiteral("x-scheme-handler/") + scheme.toLower();
    const std::vector<std::filesystem::path> folders = applicationFolders();
    std::vector<MimeAppsList> lists;
    for (const auto& path : mimeAppsLists(folders)) {
        lists.push_back(readMimeAppsList(path));
    }
    for (const MimeAppsList& list : lists) {
        for (const QString& id : list.value(QStringLiteral("Default Applications")).value(type)) {
            // Listed ids may carry the ".desktop" suffix, and its eight characters are chopped
            // off. An id that find() cannot read is skipped, and the next listed id is tried.
            if (auto entry = find(id.chopped(id.endsWith(QLatin1String(".desktop")) ? 8 : 0))) {
                return entry;
            }
        }
    }
    QStringList removed;
    for (const MimeAppsList& list : lists) {
        // Removals add up in list order before each list's additions are read, so a removal hides
        // an addition in the same list or in any later one, but not in an earlier one.
        removed += list.value(QStringLiteral("Removed Associations")).value(type);
        for (const QString& id : list.value(QStringLiteral("Added Associations")).value(type)) {
            if (!removed.contains(id)) {
                if (auto entry = find(id.chopped(id.endsWith(QLatin1String(".desktop")) ? 8 : 0))) {
                    return entry;
                }
            }
        }
    }
    // The entries themselves; the first file of an id decides, as for find().
    QStringList seen;
    for (const auto& folder : folders) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // A folder that is missing or unreadable simply yields no files; sorting the names keeps
        // the scan order the same on every run.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".desktop") {
                files.push_back(it->path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            const QString id = QString::fromStdString(path.stem().string());
            if (seen.contains(id)) {
                continue;
            }
            seen.append(id);
            // Removed associations are stored as written, with the suffix, so the bare id gets
            // ".desktop" appended before the comparison.
            if (removed.contains(id + QStringLiteral(".desktop"))) {
                continue;
            }
            // The MimeType match ignores case, because the type was lowercased while entries may
            // list it in any case.
            if (auto entry = read(path, id); entry && entry->mimeTypes.contains(type, Qt::CaseInsensitive)) {
                return entry;
            }
        }
    }
    return std::nullopt;
}

} // namespace parlino
