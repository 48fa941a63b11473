// libFuzzer target: any bytes as a scores file (built with FUZZ_SCORES) or a settings file
// (FUZZ_SETTINGS). The reader must refuse what is not one without a fault and with a reason,
// leaving what it held as it was; what it takes must hold only what the file may hold, and
// written again read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "keep/scores.h"
#include "keep/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size), why;
#if defined(FUZZ_SCORES)
    ScoreTable before = {}, table = before;
    before.count = 1;
    before.rows[0] = Score{7, 0, 0};
    table = before;
    if (!scores_read(text, &table, &why)) {
        if (why.empty() || table.count != 1 || table.rows[0].points != 7) abort();
        return 0;
    }
    if (table.count < 0 || table.count > SCORES_KEPT) abort();
    for (int32_t i = 0; i < table.count; i++) {
        const Score& s = table.rows[i];
        if (s.points <= 0 || s.seconds < 0 || s.ended < 0) abort();
        if (i > 0 && (s.points > table.rows[i - 1].points ||
                      (s.points == table.rows[i - 1].points && s.ended < table.rows[i - 1].ended)))
            abort();  // best first, the older first of two alike
    }
    std::string written = scores_write(&table);
    ScoreTable again = {};
    if (!scores_read(written, &again, &why) || scores_write(&again) != written) abort();
#elif defined(FUZZ_SETTINGS)
    Settings settings = {99, ""};
    if (!settings_read(text, &settings, &why)) {
        if (why.empty() || settings.music_volume != 99) abort();
        return 0;
    }
    if (settings.music_volume < 0 || settings.music_volume > 128) abort();
    std::string written = settings_write(&settings);
    Settings again = {5, ""};
    if (!settings_read(written, &again, &why) || again.music_volume != settings.music_volume ||
        settings_write(&again) != written)
        abort();
#else
#error "build with FUZZ_SCORES or FUZZ_SETTINGS"
#endif
    return 0;
}
