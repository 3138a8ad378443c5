/*
 * Collects what the benchmarks build screens from, apart from the settings, library and animation
 * clock the caller supplies. It owns a real audio player and folder export manager, and the UI
 * tests' fake recorder and desktop services. Its constructor assembles an AppServices from the
 * caller's objects and these members, and services() hands that AppServices to each screen.
 */
#pragma once

#include "FakeDictation.hpp"
#include "FakeRecorder.hpp"

#include "app/library/AudioPlayerManager.hpp"
#include "app/library/FolderExportManager.hpp"
#include "app/support/Clock.hpp"
#include "app/ui/AppServices.hpp"
#include "app/ui/design/AnimationClock.hpp"
#include "platform/settings/UserDefaults.hpp"

namespace uitest {

// What the benchmarks run the screens with: a real library, player and export manager, and the UI
// tests' stand-ins for the recorder and the desktop.
class BenchServices {
public:
    // The recorder and the export manager are built over the same settings, and the export manager
    // also over the caller's library.
    BenchServices(platform::UserDefaults& defaults, parlino::LibraryService& library, parlino::design::AnimationClock& clock)
        : recorder_(defaults)
        , exportManager_(defaults, library)
        , services_ {
            .defaults = defaults,
            .recorder = recorder_,
            .library = library,
            .audioPlayer = player_,
            .exportManager = exportManager_,
            .globeDictation = globeDictation_,
            .hotkey = hotkey_,
            .dictationHelper = dictationHelper_,
            .clipboard = clipboard_,
            .urlOpener = urlOpener_,
            .timer = timer_,
            .clock = clock,
        }
    {
    }

    parlino::AppServices& services() { return services_; }

private:
    FakeRecorder recorder_;
    parlino::AudioPlayerManager player_;
    parlino::FolderExportManager exportManager_;
    FakeGlobeDictation globeDictation_;
    FakeHotkey hotkey_;
    FakeDictationHelper dictationHelper_;
    FakeClipboard clipboard_;
    FakeUrlOpener urlOpener_;
    parlino::SystemClock timer_;
    // Declared after every member it is built from, so those members already exist when the
    // constructor fills it in.
    parlino::AppServices services_;
};

} // namespace uitest
