// The queue of recovery files offered to the user.
#include "editor/commands/RecoveryOffers.h"

#include <cstdio>
#include <set>

#include "editor/state/EditorState.h"
#include "engine/core/TerminalText.h"

namespace halvek {

std::string recoveryOfferLine(const RecoveryOffer& offer) {
    return "A recovery file of " + terminalText(offer.scene.filename().string()) +
           (offer.kept ? " was kept for later: " : " is newer than the scene's file: ") +
           terminalText(offer.file.string());
}

void offerRecoveries(EditorState& state, const std::vector<FoundRecovery>& found) {
    // Files already asked or waiting are seeded first, so a file found again is not queued twice;
    // insert's second is false for those and for repeats within `found`.
    std::set<std::filesystem::path> offered;
    if (state.recoveryOffer) offered.insert(state.recoveryOffer->file);
    for (const RecoveryOffer& waiting : state.waitingRecoveryOffers) offered.insert(waiting.file);
    std::vector<RecoveryOffer> fresh;
    for (const FoundRecovery& copy : found) {
        if (offered.insert(copy.path).second)
            fresh.push_back(RecoveryOffer{copy.path, copy.note, copy.scene, copy.kept, true});
    }
    // With nothing new, the status line, the Output tab and the queue stay as they were.
    if (fresh.empty()) return;
    for (const RecoveryOffer& offer : fresh) {
        std::fprintf(stderr, "[Editor] %s\n", recoveryOfferLine(offer).c_str());
        state.waitingRecoveryOffers.push_back(offer);
    }
    // A single flush after the loop puts all the new lines on standard error together.
    std::fflush(stderr);
    // The first is the status line: its Output line comes last, so that the
    // status line is not logged twice.
    for (auto it = fresh.begin() + 1; it != fresh.end(); ++it) addOutputLine(state.outputLog, recoveryOfferLine(*it));
    state.statusText = recoveryOfferLine(fresh.front());
    addOutputLine(state.outputLog, state.statusText);
    // A question already open keeps its place, and the new files wait behind it in the order
    // found.
    if (!state.recoveryOffer) askNextRecoveryOffer(state);
}

void askNextRecoveryOffer(EditorState& state) {
    // Reset first, so an empty queue leaves no question open after an answer.
    state.recoveryOffer.reset();
    if (state.waitingRecoveryOffers.empty()) return;
    // Queue order decides the next question: the oldest waiting file goes first.
    state.recoveryOffer = std::move(state.waitingRecoveryOffers.front());
    state.waitingRecoveryOffers.pop_front();
    state.recoveryOffer->ask = true;
}

} // namespace halvek
