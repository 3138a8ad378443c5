/*
 * Tests the table of AI services and how AIAppLauncher hands a transcript to each: clipboard then
 * app or page, desktop app, web page, or a shortcuts: link, checking console lines and returned
 * messages. The AIApps fixture points every XDG variable at folders under the test's own folder
 * and writes desktop entries and mimeapps.list files there, so DesktopApplications' lookup of
 * installed programs, command-line splitting and scheme handler choice run against known files.
 * The launcher uses the fixture's clipboard, URL opener and defaults, whose recorded calls the
 * tests read back. One test runs a real SystemUrlOpener to show an Exec line is started without a
 * shell.
 */
#include "app/ui/RecordingsFixture.hpp"

#include "app/ui/recordings/AIAppLauncher.hpp"
#include "app/ui/DesktopApplications.hpp"
#include "app/ui/UrlOpener.hpp"
#include "app/ui/design/Symbol.hpp"

#include "support/ScopedEnvironment.hpp"

#include <QImage>
#include <QUrlQuery>

using namespace parlino;
using namespace uitest;

namespace {

// Desktop entries and their associations in a private XDG tree: the user's folders first, then
// the system's.
class AIApps : public RecordingsTest {
protected:
    // XDG_DATA_DIRS lists local-data before system-data; XDG_CURRENT_DESKTOP's first name, Test,
    // is what makes test-mimeapps.list the desktop's own list in the scheme-handler test.
    AIApps()
        : dataHome_("XDG_DATA_HOME", (folder / "home-data").string())
        , dataDirs_("XDG_DATA_DIRS", (folder / "local-data").string() + ":" + (folder / "system-data").string())
        , configHome_("XDG_CONFIG_HOME", (folder / "home-config").string())
        , configDirs_("XDG_CONFIG_DIRS", (folder / "system-config").string())
        , desktop_("XDG_CURRENT_DESKTOP", "Test:Generic")
    {
    }

    // Writes <tree>/applications/<id>.desktop under the test folder, creating the folders, and
    // returns its path.
    std::filesystem::path entry(const std::string& tree, const std::string& id, const std::string& body)
    {
        const std::filesystem::path path = folder / tree / "applications" / (id + ".desktop");
        std::filesystem::create_directories(path.parent_path());
        testsupport::writeFile(path, body);
        return path;
    }

    // Exact-name lookup; a missing name records a failure and returns the first row, so the caller
    // can go on without undefined behaviour.
    const AIApp& app(const QString& name)
    {
        for (const AIApp& row : AIApp::allApps()) {
            if (row.name == name) {
                return row;
            }
        }
        ADD_FAILURE() << "no app " << name.toStdString();
        return AIApp::allApps().front();
    }

    // Installs ChatGPT with an icon file; Claude is installed for the system but hidden by the user.
    void installApps()
    {
        // A solid 64 x 64 icon whose colour the detail-pane test looks for in the ChatGPT button.
        const std::filesystem::path icon = folder / "chatgpt.png";
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(QColor(16, 163, 127));
        image.save(QString::fromStdString(icon.string()));
        entry("system-data", "com.openai.chat",
            "[Desktop Entry]\nType=Application\nName=ChatGPT\nExec=chatgpt %U\nIcon=" + icon.string() + "\n");
        // The same id in system and user data; the user's copy with Hidden=true is expected to
        // hide both.
        entry("system-data", "com.anthropic.claude", "[Desktop Entry]\nType=Application\nName=Claude\nExec=claude\n");
        entry("home-data", "com.anthropic.claude", "[Desktop Entry]\nType=Application\nName=Claude\nExec=claude\nHidden=true\n");
        // Perplexity's TryExec names a program that does not exist.
        entry("local-data", "ai.perplexity.app",
            "[Desktop Entry]\nType=Application\nName=Perplexity\nExec=perplexity\nTryExec=/nonexistent/perplexity\n");
    }

    // Clears the captured output before launching, so the returned lines come from this launch
    // alone.
    QStringList launch(const QString& name, const QString& text, AILaunchMethod method)
    {
        console.clear();
        AIAppLauncher::launch(app(name), text, method, services());
        return console.lines();
    }

    CapturedStdout console;

private:
    testsupport::ScopedEnvironment dataHome_;
    testsupport::ScopedEnvironment dataDirs_;
    testsupport::ScopedEnvironment configHome_;
    testsupport::ScopedEnvironment configDirs_;
    testsupport::ScopedEnvironment desktop_;
};

// A text that would break a link or a command line: separators, a fragment, a newline, quotes,
// a shell substitution, and 200 KB of it.
QString hostileText()
{
    // Appends the line until the text reaches 200 * 1024 UTF-16 code units.
    QString text = QStringLiteral("Q&A + notes #1\nsecond line \"quoted\" $(rm -rf ~) 100% ?x=y/z ");
    while (text.size() < 200 * 1024) {
        text += QStringLiteral("Ďalší riadok & viac + ešte # koniec\n");
    }
    return text;
}

} // namespace

TEST_F(AIApps, TheTableHoldsSixServicesWithTheirWebPagesAndMethods)
{
    const auto& apps = AIApp::allApps();
    const QStringList names = {QStringLiteral("ChatGPT"), QStringLiteral("Claude"), QStringLiteral("Gemini"),
        QStringLiteral("Grok"), QStringLiteral("Perplexity"), QStringLiteral("Copilot")};
    // Expected URL paths, in the same order as the names.
    const QStringList paths = {QStringLiteral("/"), QStringLiteral("/new"), QStringLiteral("/app"), QStringLiteral("/i/grok"),
        QStringLiteral("/"), QStringLiteral("/")};
    ASSERT_EQ(apps.size(), 6u);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        SCOPED_TRACE(apps[i].name.toStdString());
        EXPECT_EQ(apps[i].name, names[static_cast<qsizetype>(i)]);
        // StrictMode makes a malformed address invalid instead of being repaired.
        const QUrl url(apps[i].webURL, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.path(), paths[static_cast<qsizetype>(i)]);
        EXPECT_FALSE(url.hasQuery());
        EXPECT_FALSE(url.hasFragment());
        EXPECT_TRUE(design::symbolGlyph(apps[i].icon).has_value());
    }
    // Claude, second in the table, has no shortcut name; the settings key is "shortcut_" followed
    // by the app's name.
    EXPECT_FALSE(apps[1].shortcutName.has_value());
    EXPECT_EQ(apps[0].shortcutKey(), QStringLiteral("shortcut_ChatGPT"));

    QStringList methods;
    for (const AILaunchMethod method : AILaunchMethod::allCases()) {
        methods << method.rawValue();
        EXPECT_EQ(AILaunchMethod::fromRawValue(method.rawValue()), method);
    }
    EXPECT_EQ(methods, (QStringList{QStringLiteral("Copy to Clipboard"), QStringLiteral("Desktop App"),
                           QStringLiteral("Web Browser"), QStringLiteral("Shortcut")}));
    // Raw values match with case, so the lower-case form is rejected.
    EXPECT_FALSE(AILaunchMethod::fromRawValue(QStringLiteral("web browser")).has_value());

    EXPECT_EQ(RecordingDetailView::colorFromName(QStringLiteral("green")), QColor(0x34, 0xC7, 0x59));
    EXPECT_EQ(RecordingDetailView::colorFromName(QStringLiteral("cyan")), QColor(0x32, 0xAD, 0xE6));
    // Only exact lower-case colour names are known: "Green" and the unknown "teal" both give the
    // same fallback colour.
    EXPECT_EQ(RecordingDetailView::colorFromName(QStringLiteral("Green")), QColor(0x8E, 0x8E, 0x93));
    EXPECT_EQ(RecordingDetailView::colorFromName(QStringLiteral("teal")), QColor(0x8E, 0x8E, 0x93));
}

TEST_F(AIApps, DesktopEntriesAreFoundTheWayLaunchersFindThemAndTheirCommandLinesAreSplitWithoutAShell)
{
    installApps();
    const auto chatgpt = DesktopApplications::find(QStringLiteral("com.openai.chat"));
    ASSERT_TRUE(chatgpt.has_value());
    EXPECT_EQ(chatgpt->name, QStringLiteral("ChatGPT"));
    // %U is dropped when no files or URLs are passed, leaving only the program.
    EXPECT_EQ(DesktopApplications::commandLine(*chatgpt), QStringList{QStringLiteral("chatgpt")});
    // The user's hidden copy hides the system's; a missing TryExec program means not installed.
    EXPECT_FALSE(DesktopApplications::find(QStringLiteral("com.anthropic.claude")).has_value());
    EXPECT_FALSE(DesktopApplications::find(QStringLiteral("ai.perplexity.app")).has_value());
    EXPECT_FALSE(DesktopApplications::find(QStringLiteral("no.such.app")).has_value());
    // A Link entry is not an application, so find skips it.
    entry("home-data", "link.entry", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://example.com\n");
    EXPECT_FALSE(DesktopApplications::find(QStringLiteral("link.entry")).has_value());
    entry("system-data", "evil", "[Desktop Entry]\nType=Application\nExec=evil\n");
    // Ids that are empty, hidden or contain path separators are refused, even the one whose
    // relative path would reach the real "evil" entry; plain "evil" is found.
    for (const char* bad : {"", "../system-data/applications/evil", "sub/evil", ".hidden"}) {
        EXPECT_FALSE(DesktopApplications::find(QString::fromUtf8(bad)).has_value()) << bad;
    }
    EXPECT_TRUE(DesktopApplications::find(QStringLiteral("evil")).has_value());

    DesktopEntry tricky;
    tricky.name = QStringLiteral("Tricky App");
    tricky.icon = QStringLiteral("tricky");
    tricky.path = "/apps/tricky.desktop";
    const auto split = [&](const QString& exec) {
        tricky.exec = exec;
        return DesktopApplications::commandLine(tricky);
    };
    // %c becomes the name, %i becomes --icon and the icon as two arguments, %U is dropped, %%
    // becomes %, and %k becomes the entry's path.
    EXPECT_EQ(split(QStringLiteral("\"/opt/My App/run\" --name=%c %i %U --pct=100%% %k")),
        (QStringList{QStringLiteral("/opt/My App/run"), QStringLiteral("--name=Tricky App"), QStringLiteral("--icon"),
            QStringLiteral("tricky"), QStringLiteral("--pct=100%"), QStringLiteral("/apps/tricky.desktop")}));
    // Inside double quotes a backslash escapes ", $, ` and itself; the arguments come out with
    // those characters literal.
    EXPECT_EQ(split(QStringLiteral("run \"a \\\"quoted\\\" \\$HOME \\`x\\` \\\\ arg\"")),
        (QStringList{QStringLiteral("run"), QStringLiteral("a \"quoted\" $HOME `x` \\ arg")}));
    // A semicolon is not special: only spaces split, so "run;rm" stays one argument.
    EXPECT_EQ(split(QStringLiteral("run;rm -rf ~")), (QStringList{QStringLiteral("run;rm"), QStringLiteral("-rf"), QStringLiteral("~")}));
    // An unclosed quote, or an Exec holding nothing but a field code, yields an empty command
    // line.
    EXPECT_TRUE(split(QStringLiteral("run \"unclosed")).isEmpty());
    EXPECT_TRUE(split(QStringLiteral("%U")).isEmpty());

    // The real opener starts the program itself: the quoted name arrives whole, nothing is
    // substituted and no second command runs.
    const std::filesystem::path made = folder / "made by exec;$(touch injected)";
    entry("home-data", "org.example.Touch",
        "[Desktop Entry]\nType=Application\nName=Touch\nExec=/usr/bin/touch \"" + (folder / "made by exec;\\\\$(touch injected)").string()
            + "\" %U\n");
    const auto touch = DesktopApplications::find(QStringLiteral("org.example.Touch"));
    ASSERT_TRUE(touch.has_value());
    SystemUrlOpener opener;
    ASSERT_TRUE(opener.openApplication(*touch));
    // The program runs as its own process, so the file's appearance is waited for.
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(made); }));
    EXPECT_FALSE(std::filesystem::exists(folder / "injected"));
    DesktopEntry broken = *touch;
    broken.exec = QStringLiteral("\"unclosed");
    // An Exec that splits to nothing makes openApplication report failure.
    EXPECT_FALSE(opener.openApplication(broken));
}

TEST_F(AIApps, EveryMethodOpensTheExpectedPlaceAndTheTextTravelsWholeOnTheClipboardOnly)
{
    installApps();
    const QString text = hostileText();
    // One user-perceived character per code unit in this text.
    const QString count = QString::number(text.size());

    // With ChatGPT installed, the clipboard method copies the text and opens the native app by its
    // id, opening no URL.
    EXPECT_EQ(launch(QStringLiteral("ChatGPT"), text, AILaunchMethod::clipboard), (QStringList{
        QStringLiteral("🚀 Opening ChatGPT via Copy to Clipboard..."),
        QStringLiteral("✅ Copied ") + count + QStringLiteral(" chars to clipboard"),
        QStringLiteral("✅ Opened native ChatGPT - paste with Ctrl+V"),
    }));
    EXPECT_EQ(clipboard.text(), text);
    EXPECT_EQ(urlOpener.openedApplications, std::vector<QString>{QStringLiteral("com.openai.chat")});
    EXPECT_TRUE(urlOpener.opened.empty());

    // Gemini has no entry and Perplexity fails its TryExec, so both fall back to their web pages.
    EXPECT_EQ(launch(QStringLiteral("Gemini"), text, AILaunchMethod::clipboard).back(),
        QStringLiteral("✅ Opened web Gemini - paste with Ctrl+V"));
    EXPECT_EQ(launch(QStringLiteral("Perplexity"), text, AILaunchMethod::clipboard).back(),
        QStringLiteral("✅ Opened web Perplexity - paste with Ctrl+V"));

    // A known clipboard value shows that a desktop launch of an app that is not installed leaves
    // the clipboard alone.
    clipboard.contents = QStringLiteral("untouched");
    EXPECT_EQ(launch(QStringLiteral("Claude"), text, AILaunchMethod::desktop), (QStringList{
        QStringLiteral("🚀 Opening Claude via Desktop App..."),
        QStringLiteral("❌ Desktop app not installed"),
    }));
    EXPECT_EQ(launch(QStringLiteral("Grok"), text, AILaunchMethod::desktop).back(), QStringLiteral("❌ Desktop app not installed"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("untouched"));
    // The installed ChatGPT does open, making two app openings in all, and the text is copied as
    // well.
    EXPECT_EQ(launch(QStringLiteral("ChatGPT"), text, AILaunchMethod::desktop).back(), QStringLiteral("✅ Opened desktop ChatGPT"));
    EXPECT_EQ(urlOpener.openedApplications.size(), 2u);
    EXPECT_EQ(clipboard.text(), text);

    clipboard.contents.clear();
    // The clipboard is emptied first to show the web method also copies the text.
    EXPECT_EQ(launch(QStringLiteral("ChatGPT"), text, AILaunchMethod::web), (QStringList{
        QStringLiteral("🚀 Opening ChatGPT via Web Browser..."),
        QStringLiteral("✅ Opened web ChatGPT"),
    }));
    EXPECT_EQ(clipboard.text(), text);

    // Every page opened is the service's own address: no text ever went into a link.
    const QStringList expected = {QStringLiteral("https://gemini.google.com/app"), QStringLiteral("https://www.perplexity.ai/"),
        QStringLiteral("https://chatgpt.com/")};
    // The three pages opened so far, in order: Gemini and Perplexity from the clipboard fallbacks,
    // then ChatGPT's web page.
    ASSERT_EQ(urlOpener.opened.size(), 3u);
    for (std::size_t i = 0; i < urlOpener.opened.size(); ++i) {
        EXPECT_EQ(urlOpener.opened[i].toString(QUrl::FullyEncoded), expected[static_cast<qsizetype>(i)]);
    }

    // A shortcut runs as the link the desktop hands to the program set up for its scheme, with the
    // name and the text whole in it; the text waits on the clipboard as well.
    clipboard.contents = QStringLiteral("untouched");
    // Claude has no shortcut name, so nothing is copied or opened.
    EXPECT_EQ(launch(QStringLiteral("Claude"), text, AILaunchMethod::shortcut), (QStringList{
        QStringLiteral("🚀 Opening Claude via Shortcut..."),
        QStringLiteral("❌ No shortcut available for Claude"),
    }));
    EXPECT_EQ(clipboard.text(), QStringLiteral("untouched"));
    EXPECT_EQ(urlOpener.opened.size(), 3u);
    // A name stored under Claude's key gives it a shortcut.
    defaults->setString(QStringLiteral("shortcut_Claude"), QStringLiteral("Ask & tell"));
    EXPECT_EQ(app(QStringLiteral("Claude")).effectiveShortcutName(*defaults), QStringLiteral("Ask & tell"));
    const QString spoken = QStringLiteral("Čaj o 9:00 & 100% + \"citát\" $(x) #1\n😀");
    // The name and the text are percent-encoded in full, including &, +, #, % and the non-ASCII
    // letters as UTF-8.
    const QString link = QStringLiteral("shortcuts://run-shortcut?name=Ask%20%26%20tell&input=text&text="
                                        "%C4%8Caj%20o%209%3A00%20%26%20100%25%20%2B%20%22cit%C3%A1t%22%20%24%28x%29%20%231%0A%F0%9F%98%80");
    EXPECT_EQ(launch(QStringLiteral("Claude"), spoken, AILaunchMethod::shortcut), (QStringList{
        QStringLiteral("🚀 Opening Claude via Shortcut..."),
        QStringLiteral("✅ Copied 37 chars to clipboard"),
        QStringLiteral("✅ Running shortcut: Ask & tell"),
        QStringLiteral("   URL: ") + link,
    }));
    ASSERT_EQ(urlOpener.opened.size(), 4u);
    EXPECT_EQ(urlOpener.opened.back().toString(QUrl::FullyEncoded), link);
    // Decoding the text query item gives back the spoken text exactly.
    EXPECT_EQ(QUrlQuery(urlOpener.opened.back()).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), spoken);
    EXPECT_EQ(clipboard.text(), spoken);
    // An empty stored name does not override; ChatGPT keeps "Ask ChatGPT".
    defaults->setString(QStringLiteral("shortcut_ChatGPT"), QString());
    EXPECT_EQ(app(QStringLiteral("ChatGPT")).effectiveShortcutName(*defaults), QStringLiteral("Ask ChatGPT"));
    // Three emoji are six UTF-16 code units but are counted as 3 characters.
    EXPECT_EQ(launch(QStringLiteral("ChatGPT"), QStringLiteral("😀😀😀"), AILaunchMethod::shortcut).at(1),
        QStringLiteral("✅ Copied 3 chars to clipboard"));
    EXPECT_EQ(urlOpener.opened.back().toString(QUrl::FullyEncoded),
        QStringLiteral("shortcuts://run-shortcut?name=Ask%20ChatGPT&input=text&text=%F0%9F%98%80%F0%9F%98%80%F0%9F%98%80"));

    // A text too long for any link is not sent in one; it waits on the clipboard.
    const std::size_t opened = urlOpener.opened.size();
    // The 200 KB text is not put in a link: the launcher returns this message, opens nothing and
    // leaves the text on the clipboard.
    EXPECT_EQ(AIAppLauncher::launch(app(QStringLiteral("Claude")), text, AILaunchMethod::shortcut, services()),
        QStringLiteral("Too long for a shortcut link. The text is on the clipboard"));
    EXPECT_EQ(urlOpener.opened.size(), opened);
    EXPECT_EQ(clipboard.text(), text);

    // A success line only follows an open that worked, and a failure says where the text is.
    urlOpener.opens = false;
    EXPECT_EQ(launch(QStringLiteral("Copilot"), text, AILaunchMethod::web).back(), QStringLiteral("❌ Could not open web Copilot"));
    // With ChatGPT installed, the clipboard method fails at opening the desktop app, and says so.
    EXPECT_EQ(launch(QStringLiteral("ChatGPT"), text, AILaunchMethod::clipboard).back(),
        QStringLiteral("❌ Could not open desktop ChatGPT"));
    // Returned messages for failures name where the text was left.
    EXPECT_EQ(AIAppLauncher::launch(app(QStringLiteral("Gemini")), spoken, AILaunchMethod::clipboard, services()),
        QStringLiteral("Could not open Gemini in the browser. The text is on the clipboard"));
    EXPECT_EQ(clipboard.text(), spoken);
    EXPECT_EQ(AIAppLauncher::launch(app(QStringLiteral("ChatGPT")), text, AILaunchMethod::clipboard, services()),
        QStringLiteral("Could not open ChatGPT. The text is on the clipboard"));
    clipboard.contents.clear();
    // The shortcut failure message names the missing handler, and the spoken text is still copied.
    EXPECT_EQ(AIAppLauncher::launch(app(QStringLiteral("Claude")), spoken, AILaunchMethod::shortcut, services()),
        QStringLiteral("No program is set up to open shortcuts: links. The text is on the clipboard"));
    EXPECT_EQ(clipboard.text(), spoken);
}

TEST_F(AIApps, ShortcutLinksGoOnlyToAProgramTheDesktopSetsUpForTheirScheme)
{
    // The id of the program chosen for shortcuts: links, or "none" when there is none.
    const auto handler = [] {
        const auto entry = DesktopApplications::schemeHandler(QStringLiteral("shortcuts"));
        return entry ? entry->id : QStringLiteral("none");
    };
    const auto writeList = [&](const std::string& tree, const std::string& name, const std::string& body) {
        std::filesystem::create_directories(folder / tree);
        testsupport::writeFile(folder / tree / name, body);
    };
    // No program claims the scheme: the link is not handed to the desktop at all, where the
    // browser would only show an error page for it.
    entry("system-data", "org.example.Browser",
        "[Desktop Entry]\nType=Application\nName=Browser\nExec=true %u\nMimeType=x-scheme-handler/https;\n");
    EXPECT_EQ(handler(), QStringLiteral("none"));
    SystemUrlOpener opener;
    // With no handler, the real opener refuses the link rather than hand it to the desktop.
    EXPECT_FALSE(opener.openUrl(QUrl(AIAppLauncher::shortcutLink(QStringLiteral("Ask ChatGPT"), QStringLiteral("hi")))));

    // An installed entry that names the scheme among its types.
    entry("system-data", "org.example.Runner",
        "[Desktop Entry]\nType=Application\nName=Runner\nExec=true %u\nMimeType=text/plain;x-scheme-handler/shortcuts;\n");
    EXPECT_EQ(handler(), QStringLiteral("org.example.Runner"));
    // The scheme is matched without regard to case.
    EXPECT_EQ(DesktopApplications::schemeHandler(QStringLiteral("Shortcuts"))->name, QStringLiteral("Runner"));
    // The user removed that association; then set their own program as the default, after one
    // that is not installed.
    writeList("home-config", "mimeapps.list", "[Removed Associations]\nx-scheme-handler/shortcuts=org.example.Runner.desktop\n");
    EXPECT_EQ(handler(), QStringLiteral("none"));
    entry("home-data", "org.example.Mine", "[Desktop Entry]\nType=Application\nName=Mine\nExec=true %u\n");
    // The system's Added Associations names Mine for the scheme although Mine's entry lists no
    // MIME types.
    writeList("system-config", "mimeapps.list", "[Added Associations]\nx-scheme-handler/shortcuts=org.example.Mine.desktop;\n");
    EXPECT_EQ(handler(), QStringLiteral("org.example.Mine"));
    // The user's default list names gone.desktop first, which has no entry, then Runner; Runner is
    // chosen even though the same file's Removed Associations names it.
    writeList("home-config", "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/shortcuts=gone.desktop;org.example.Runner.desktop\n"
        "[Removed Associations]\nx-scheme-handler/shortcuts=org.example.Runner.desktop\n");
    EXPECT_EQ(handler(), QStringLiteral("org.example.Runner"));
    // The current desktop's own list counts before the common one.
    writeList("home-config", "test-mimeapps.list", "[Default Applications]\nx-scheme-handler/shortcuts=org.example.Mine.desktop\n");
    EXPECT_EQ(handler(), QStringLiteral("org.example.Mine"));
}

TEST_F(AIApps, TheDetailPaneShowsAnInstalledAppsIconAndTheSymbolOtherwise)
{
    installApps();
    library->setList(samples());
    open();
    clickRow(QStringLiteral("Q3 Budget Review"));
    // Only ChatGPT has an installed entry with an icon file; Claude's entry is hidden and the
    // others have none, so they show symbols.
    EXPECT_TRUE(button("aiAppChatGPT")->hasImage());
    for (const char* name : {"aiAppClaude", "aiAppGemini", "aiAppGrok", "aiAppPerplexity", "aiAppCopilot"}) {
        EXPECT_FALSE(button(name)->hasImage()) << name;
    }
    EXPECT_EQ(button("aiAppClaude")->symbol(), QStringLiteral("brain.head.profile"));
    clock.advance(1.5);
    const QImage picture = saveScreenshot(*view, QStringLiteral("recording-detail-installed-app"));
    auto* chatgpt = button("aiAppChatGPT");
    const QRect area(chatgpt->mapTo(view.get(), QPoint(0, 0)), chatgpt->size());
    // At least 2% of the ChatGPT button's pixels must be within 12 of the icon's fill colour.
    EXPECT_GT(shareOfPixels(picture, area, [](QColor c) { return near(c, QColor(16, 163, 127), 12); }), 0.02);

    // Clicking the button opens the installed app and puts the selected recording's transcript on
    // the clipboard.
    click(chatgpt);
    EXPECT_EQ(urlOpener.openedApplications, std::vector<QString>{QStringLiteral("com.openai.chat")});
    EXPECT_EQ(clipboard.text(), byTitle(QStringLiteral("Q3 Budget Review")).transcription);
}
