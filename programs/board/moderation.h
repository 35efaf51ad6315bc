// Operators take an entry down from the board, or put it back, from the
// command line, on the board's own database, whether servers run on it or not.
#pragma once
#include <string>

// `skerrow-board hide ID --reason TEXT --db DB`, `skerrow-board unhide ID
// [--reason TEXT] --db DB` and `skerrow-board audit --db DB`: the exit status.
int run_moderation_command(int argc, char** argv);

// `skerrow-board players join KEYID OTHER --db DB` and `skerrow-board players
// rename KEYID NAME --db DB`: the exit status.
int run_players_command(int argc, char** argv);

// The Unix user running this program, as the audit names the operator.
std::string operator_name();
