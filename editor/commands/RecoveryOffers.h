// The recovery files the editor offers, one question at a time: those of
// every scene of the project at start, and those of a scene when it is
// opened. Each is named on the status line, the Output tab and standard
// error, its names escaped.
#pragma once

#include <string>
#include <vector>

#include "editor/commands/SceneRecovery.h"

namespace halvek {

struct EditorState;
struct RecoveryOffer;

// "A recovery file of <scene> is newer than the scene's file: <path>", or for
// one kept for later "A recovery file of <scene> was kept for later: <path>";
// control characters in the names escaped.
std::string recoveryOfferLine(const RecoveryOffer& offer);

// Offers each file not offered already: the first new one becomes the
// question unless one is asked now (the others wait their turn), each gets a
// line on the Output tab and standard error, and the status line names the
// first.
void offerRecoveries(EditorState& state, const std::vector<FoundRecovery>& found);

// After an answer: the next waiting file becomes the question.
void askNextRecoveryOffer(EditorState& state);

} // namespace halvek
