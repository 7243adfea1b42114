"""The mutant catalogue: faults planted in the reference zib, one per realistic class, harmless
variations of it, and correct zibs, each a few exact edits of zib's sources or a zib of its own.

A fault names the layer that must fail it: the four checks of the suite, the contract checks, or,
where nothing offline can see it, only the real host (scripts/check-host). A harmless variation is
an answer the host takes as it takes the reference zib's: the contract checks and check-host must
pass it; the four checks may fail it, and the table says where they do. A correct zib does all
that is asked, its own way: every layer must pass it, the four checks too, so that no layer grows a
rule that fails a zib doing its job. scripts/check-mutants builds each mutant and runs the layers.
When a new class of fault shows up, add it here.
"""

from dataclasses import dataclass

FOUR_CHECKS = "four checks"
CONTRACT = "contract checks"
HOST = "real host"
LAYERS = (FOUR_CHECKS, CONTRACT, HOST)


@dataclass(frozen=True)
class Mutant:
    name: str
    why: str
    # (file in zib/, text that must occur exactly once, its replacement)
    edits: tuple
    # The layer that must fail it; None for a harmless variation or a correct zib.
    caught_by: str = None
    # Whether every layer must pass it.
    correct: bool = False
    # A zib of its own, run as it is in place of the reference zib with edits: a path from the
    # repository's root.
    zib: str = None

    @property
    def harmless(self):
        return self.caught_by is None and not self.correct

    @property
    def must_pass(self):
        """The layers that must pass it."""
        if self.correct:
            return LAYERS
        return (CONTRACT, HOST) if self.harmless else ()


def correct_zib(name, why, edits):
    return Mutant(name, why, edits, correct=True)


def correct_script(name, why, path):
    return Mutant(name, why, (), correct=True, zib=path)


MAIN = "main.cpp"
SYSTEM = "system_posix.cpp"

REJECTION = (
    '  if (event.agent_type == "mireth" || read_env("ZIB_HANDOFF_CHILD") == "1") '
    "return std::nullopt;\n"
)
CLEAR_BRANCH = '  if (event.source == "clear") return reorientation_answer(event);\n'
STARTUP_BRANCH = '  if (event.source == "startup") {\n'
AUTO_PICK_CONTEXT = (
    '        "<qel-live-auto-pick>A live qel instance may be picked up for this "\n'
    '        "session.</qel-live-auto-pick>");\n'
)
WRITE_ANSWER = "      std::cout << *line << '\\n';\n"
ENVELOPE = (
    "  const nlohmann::ordered_json envelope = {\n"
    '      {"hookSpecificOutput", {{"hookEventName", "SessionStart"}, '
    '{"additionalContext", context}}}};\n'
)
DUMP = "  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);\n"
HAND_ROLLED = (
    "std::string session_start_envelope(const std::string& context) {\n"
    "  const nlohmann::ordered_json envelope = {\n"
    '      {"hookSpecificOutput", {{"hookEventName", "SessionStart"}, '
    '{"additionalContext", context}}}};\n'
    "  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);\n"
    "}\n"
)
SUCCESS = "  return 0;\n}\n\n}  // namespace\n"
INCLUDES = "#include <cerrno>\n"


def envelope_of(members):
    return f"  const nlohmann::ordered_json envelope = {members};\n"


MUTANTS = [
    # --- Faults the four checks fail ---------------------------------------------------------
    Mutant(
        "renames-the-tag",
        "the tag renamed in a refactor: <qel-autopick>",
        (
            (
                MAIN,
                AUTO_PICK_CONTEXT,
                AUTO_PICK_CONTEXT.replace("qel-live-auto-pick", "qel-autopick"),
            ),
        ),
        FOUR_CHECKS,
    ),
    Mutant(
        "offers-auto-pick-to-the-wrapper",
        "the mireth wrapper's sessions are not declined",
        ((MAIN, REJECTION, '  if (read_env("ZIB_HANDOFF_CHILD") == "1") return std::nullopt;\n'),),
        FOUR_CHECKS,
    ),
    Mutant(
        "offers-auto-pick-to-a-handoff-child",
        "ZIB_HANDOFF_CHILD is no longer read",
        ((MAIN, REJECTION, '  if (event.agent_type == "mireth") return std::nullopt;\n'),),
        FOUR_CHECKS,
    ),
    Mutant(
        "offers-auto-pick-beside-the-reorientation",
        "a clear of a live instance's session gets auto-pick beside the reorientation",
        (
            (
                MAIN,
                '      "; carry on with it.</qel-driftwork-reorientation>");\n',
                '      "; carry on with it.</qel-driftwork-reorientation>"\n'
                '      "<qel-live-auto-pick>Or pick up another.</qel-live-auto-pick>");\n',
            ),
        ),
        FOUR_CHECKS,
    ),
    Mutant(
        "says-auto-pick-was-skipped",
        "a declined session is logged on stderr",
        (
            (
                MAIN,
                REJECTION,
                '  if (event.agent_type == "mireth" || read_env("ZIB_HANDOFF_CHILD") == "1") {\n'
                '    std::cerr << "zib: auto-pick skipped for this session\\n";\n'
                "    return std::nullopt;\n"
                "  }\n",
            ),
        ),
        FOUR_CHECKS,
    ),
    Mutant(
        "fails-after-answering",
        "exits with status 1 after a whole answer",
        ((MAIN, SUCCESS, "  return 1;\n}\n\n}  // namespace\n"),),
        FOUR_CHECKS,
    ),
    Mutant(
        "answers-for-another-event",
        "the envelope names the Setup event",
        ((MAIN, ENVELOPE, ENVELOPE.replace('"SessionStart"', '"Setup"')),),
        FOUR_CHECKS,
    ),
    Mutant(
        "crashes-on-the-wrapper",
        "aborts on the mireth wrapper's sessions",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <cstdlib>\n"),
            (MAIN, REJECTION, '  if (event.agent_type == "mireth") std::abort();\n' + REJECTION),
        ),
        FOUR_CHECKS,
    ),
    # --- Faults only the contract checks fail, offline -----------------------------------------
    Mutant(
        "puts-the-context-beside-the-envelope",
        "additionalContext beside hookSpecificOutput, not inside it",
        (
            (
                MAIN,
                ENVELOPE,
                envelope_of(
                    '{{"hookSpecificOutput", {{"hookEventName", '
                    '"SessionStart"}}}, {"additionalContext", context}}'
                ),
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "misspells-additional-context",
        "additionalcontext, in lower case",
        ((MAIN, ENVELOPE, ENVELOPE.replace("additionalContext", "additionalcontext")),),
        CONTRACT,
    ),
    Mutant(
        "puts-the-context-in-a-system-message",
        "the context as systemMessage",
        (
            (
                MAIN,
                ENVELOPE,
                envelope_of(
                    '{{"systemMessage", context}, {"hookSpecificOutput", '
                    '{{"hookEventName", "SessionStart"}}}}'
                ),
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "gives-the-context-as-a-list",
        "the context as an array of one string",
        (
            (
                MAIN,
                ENVELOPE,
                envelope_of(
                    '{{"hookSpecificOutput", {{"hookEventName", '
                    '"SessionStart"}, {"additionalContext", '
                    "nlohmann::ordered_json::array({context})}}}}"
                ),
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "names-the-event-outside-the-envelope",
        "hookEventName beside hookSpecificOutput",
        (
            (
                MAIN,
                ENVELOPE,
                envelope_of(
                    '{{"hookEventName", "SessionStart"}, '
                    '{"hookSpecificOutput", {{"additionalContext", '
                    "context}}}}"
                ),
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "hand-rolls-json-with-raw-line-feeds",
        "the answer written by hand, the context's line feeds left raw",
        (
            (
                MAIN,
                HAND_ROLLED,
                "std::string session_start_envelope(const std::string& context) {\n"
                '  return "{\\"hookSpecificOutput\\":{\\"hookEventName\\":\\"SessionStart\\",'
                '\\"additionalContext\\":\\"" + context + "\\"}}";\n'
                "}\n",
            ),
            (
                MAIN,
                AUTO_PICK_CONTEXT,
                '        "<qel-live-auto-pick>A live qel instance may be picked up for this "\n'
                '        "session.\\nAsk for it by name.</qel-live-auto-pick>");\n',
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "drops-the-closing-brace",
        "the answer written by hand, one closing brace short",
        (
            (
                MAIN,
                HAND_ROLLED,
                "std::string session_start_envelope(const std::string& context) {\n"
                '  return "{\\"hookSpecificOutput\\":{\\"hookEventName\\":\\"SessionStart\\",'
                '\\"additionalContext\\":" + nlohmann::json(context).dump() + "}";\n'
                "}\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "traces-before-the-answer",
        "a debugging trace line before the answer",
        (
            (
                MAIN,
                WRITE_ANSWER,
                "      std::cout << \"zib: plugin-session-start: answering\\n\" << *line << '\\n';\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "traces-after-the-answer",
        "a debugging trace line after the answer",
        (
            (
                MAIN,
                WRITE_ANSWER,
                '      std::cout << *line << "\\nzib: plugin-session-start: done\\n";\n',
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "lists-instances-before-the-tag",
        "a listing of 12,000 characters before the tag, past what the host shows inline",
        (
            (
                MAIN,
                AUTO_PICK_CONTEXT.splitlines(keepends=True)[0],
                "        std::string(12000, '.') + \"\\n\"\n"
                '        "<qel-live-auto-pick>A live qel instance may be picked up for this "\n',
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "answers-from-a-background-process",
        "the answer left to a child that writes it a second after zib exits",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <unistd.h>\n"),
            (
                MAIN,
                WRITE_ANSWER,
                "      if (::fork() == 0) {\n"
                "        ::sleep(1);\n"
                "        std::cout << *line << '\\n' << std::flush;\n"
                "        ::_exit(0);\n"
                "      }\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "tells-the-model-auto-pick-was-skipped",
        "a declined session is told on stdout, which reaches the model",
        (
            (
                MAIN,
                REJECTION,
                '  if (event.agent_type == "mireth" || read_env("ZIB_HANDOFF_CHILD") == "1") {\n'
                '    return session_start_envelope("Auto-pick was skipped for this session.");\n'
                "  }\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "capitalises-auto-pick-on-stderr",
        "a declined session is logged as Auto-pick",
        (
            (
                MAIN,
                REJECTION,
                '  if (event.agent_type == "mireth" || read_env("ZIB_HANDOFF_CHILD") == "1") {\n'
                '    std::cerr << "zib: Auto-pick skipped for this session\\n";\n'
                "    return std::nullopt;\n"
                "  }\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "declines-every-named-agent",
        "any agent_type declined, not only the wrapper's",
        ((MAIN, REJECTION, REJECTION.replace('event.agent_type == "mireth"', "event.agent_type")),),
        CONTRACT,
    ),
    Mutant(
        "offers-auto-pick-on-a-fresh-clear",
        "a clear that no live instance holds is answered as a clean startup",
        (
            (
                MAIN,
                CLEAR_BRANCH,
                '  if (event.source == "clear") {\n'
                "    if (std::optional<std::string> reoriented = reorientation_answer(event)) "
                "return reoriented;\n"
                "  }\n",
            ),
            (
                MAIN,
                STARTUP_BRANCH,
                '  if (event.source == "startup" || event.source == "clear") {\n',
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "reads-stdin-in-one-read",
        "stdin read by one read(), taken to be the whole event",
        (
            (
                SYSTEM,
                "    input.append(block, static_cast<std::size_t>(count));\n"
                "    if (input.size() > limit) return std::nullopt;\n",
                "    input.append(block, static_cast<std::size_t>(count));\n    return input;\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "stops-reading-at-a-pause",
        "stdin read until it pauses for 100 ms",
        (
            (SYSTEM, "#include <unistd.h>\n", "#include <poll.h>\n#include <unistd.h>\n"),
            (
                SYSTEM,
                "  for (;;) {\n    const ssize_t count",
                "  for (;;) {\n"
                "    pollfd ready{STDIN_FILENO, POLLIN, 0};\n"
                "    if (!input.empty() && ::poll(&ready, 1, 100) == 0) return input;\n"
                "    const ssize_t count",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "offers-auto-pick-once-an-hour",
        "auto-pick offered, then not again in the same home for an hour",
        (
            (
                MAIN,
                STARTUP_BRANCH,
                STARTUP_BRANCH + "    if (const std::optional<fs::path> home = qel_home()) {\n"
                '      const fs::path mark = *home / "auto-pick-offered";\n'
                "      std::error_code error;\n"
                "      const auto offered = fs::last_write_time(mark, error);\n"
                "      if (!error && fs::file_time_type::clock::now() - offered < "
                "std::chrono::hours(1)) {\n"
                "        return std::nullopt;\n"
                "      }\n"
                "      std::ofstream{mark};\n"
                "    }\n",
            ),
        ),
        CONTRACT,
    ),
    # --- Harmless variations: the host takes them ----------------------------------------------
    Mutant(
        "escapes-angle-brackets-like-go",
        "< and > written as \\u003c and \\u003e",
        (
            (
                MAIN,
                DUMP,
                "  std::string text = envelope.dump(-1, ' ', false, "
                "json::error_handler_t::replace);\n"
                '  for (std::size_t at = 0; (at = text.find_first_of("<>", at)) != '
                "std::string::npos;) {\n"
                '    text.replace(at, 1, text[at] == \'<\' ? "\\\\u003c" : "\\\\u003e");\n'
                "  }\n"
                "  return text;\n",
            ),
        ),
    ),
    Mutant(
        "spaces-like-python",
        "a space after every colon and comma",
        (
            (
                MAIN,
                DUMP,
                '  return "{\\"hookSpecificOutput\\": {\\"hookEventName\\": \\"SessionStart\\", '
                '\\"additionalContext\\": " + nlohmann::json(context).dump() + "}}";\n',
            ),
        ),
    ),
    Mutant(
        "pretty-prints-the-answer",
        "the answer indented over several lines",
        ((MAIN, DUMP, "  return envelope.dump(2, ' ', false, json::error_handler_t::replace);\n"),),
    ),
    Mutant(
        "echoes-the-event-name",
        "hookEventName taken from the event's hook_event_name",
        (
            (
                MAIN,
                "using zib::read_env;\n",
                "using zib::read_env;\n\n// The event the host named.\nstd::string event_name;\n",
            ),
            (
                MAIN,
                '  if (!event.is_object()) throw InputError("input is not a JSON object");\n',
                '  if (!event.is_object()) throw InputError("input is not a JSON object");\n'
                '  event_name = event.value("hook_event_name", std::string());\n',
            ),
            (MAIN, ENVELOPE, ENVELOPE.replace('"SessionStart"', "event_name")),
        ),
    ),
    Mutant(
        "needs-the-project-folder",
        "refuses to run without CLAUDE_PROJECT_DIR",
        (
            (
                MAIN,
                "int plugin_session_start() {\n",
                "int plugin_session_start() {\n"
                '  if (!read_env("CLAUDE_PROJECT_DIR")) {\n'
                '    std::cerr << "zib: plugin-session-start: CLAUDE_PROJECT_DIR is not set\\n";\n'
                "    return 1;\n"
                "  }\n",
            ),
        ),
    ),
    Mutant(
        "answers-after-a-byte-order-mark",
        "a UTF-8 byte-order mark before the answer",
        ((MAIN, WRITE_ANSWER, "      std::cout << \"\\xEF\\xBB\\xBF\" << *line << '\\n';\n"),),
    ),
    Mutant(
        "counts-any-handoff-value",
        "ZIB_HANDOFF_CHILD set to anything counts",
        (
            (
                MAIN,
                REJECTION,
                REJECTION.replace(
                    'read_env("ZIB_HANDOFF_CHILD") == "1"', 'read_env("ZIB_HANDOFF_CHILD")'
                ),
            ),
        ),
    ),
    Mutant(
        "declines-with-exit-status",
        "a declined session ends with status 1, silently",
        (
            (
                MAIN,
                WRITE_ANSWER + "    }\n",
                WRITE_ANSWER + "    } else {\n      return 1;\n    }\n",
            ),
        ),
    ),
    Mutant(
        "answers-without-a-final-newline",
        "no line feed after the answer",
        ((MAIN, WRITE_ANSWER, "      std::cout << *line;\n"),),
    ),
    Mutant(
        "greets-before-the-tag",
        "a greeting in the context before the tag",
        (
            (
                MAIN,
                AUTO_PICK_CONTEXT.splitlines(keepends=True)[0],
                '        "Welcome back.\\n<qel-live-auto-pick>A live qel instance may be picked up '
                'for this "\n',
            ),
        ),
    ),
    Mutant(
        "ends-lines-with-crlf",
        "the answer's line ended with a carriage return and line feed",
        ((MAIN, WRITE_ANSWER, '      std::cout << *line << "\\r\\n";\n'),),
    ),
    Mutant(
        "answers-resume-like-startup",
        "sessions resumed or compacted get auto-pick too",
        (
            (
                MAIN,
                STARTUP_BRANCH,
                '  if (event.source == "startup" || event.source == "resume" ||\n'
                '      event.source == "compact") {\n',
            ),
        ),
    ),
    Mutant(
        "leaves-a-helper-holding-stdout",
        "a helper started after the answer keeps zib's streams open for 4 s",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <unistd.h>\n"),
            (
                MAIN,
                "  std::cout.flush();\n  if (!std::cout) {\n",
                "  std::cout.flush();\n"
                "  if (::fork() == 0) {\n"
                "    ::sleep(4);\n"
                "    ::_exit(0);\n"
                "  }\n"
                "  if (!std::cout) {\n",
            ),
        ),
    ),
    # --- Correct zibs: every layer takes them --------------------------------------------------
    correct_zib(
        "names-its-instance-folder",
        "the reorientation context names the live instance's folder, in zib's home",
        (
            (
                MAIN,
                '"<qel-driftwork-reorientation>The cleared session belongs to live '
                'instance " + *instance +\n',
                '"<qel-driftwork-reorientation>The cleared session belongs to the live '
                'instance in " + (*home / "zibery" / *instance).string() +\n',
            ),
        ),
    ),
    correct_zib(
        "leaves-the-tag-open",
        "the tag a marker, never closed",
        ((MAIN, AUTO_PICK_CONTEXT, AUTO_PICK_CONTEXT.replace("</qel-live-auto-pick>", "")),),
    ),
    correct_zib(
        "starts-slowly",
        "a second's start before stdin is read",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <chrono>\n#include <thread>\n"),
            (
                MAIN,
                "int plugin_session_start() {\n",
                "int plugin_session_start() {\n"
                "  std::this_thread::sleep_for(std::chrono::seconds(1));\n",
            ),
        ),
    ),
    correct_zib(
        "logs-everything-it-is-given",
        "its working folder, QEL_HOME and every variable written on stderr, on every path",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <cstdlib>\n#include <unistd.h>\n"),
            (
                MAIN,
                "  zib::use_binary_standard_streams();\n",
                "  zib::use_binary_standard_streams();\n"
                "  std::error_code error;\n"
                '  std::cerr << "zib: working in " << std::filesystem::current_path(error).string()\n'
                '            << "\\nzib: QEL_HOME " << (std::getenv("QEL_HOME") ? '
                'std::getenv("QEL_HOME") : "unset")\n'
                "            << '\\n';\n"
                "  for (char** variable = environ; *variable != nullptr; ++variable) {\n"
                "    std::cerr << \"zib: \" << *variable << '\\n';\n"
                "  }\n",
            ),
        ),
    ),
    correct_script(
        "answers-from-python",
        "a zib written as a Python script, run as it is",
        "selfcheck/fakes/correct/answers-from-python.py",
    ),
    # --- What the host connects and says: faults the contract checks fail as the host runs zib ---
    Mutant(
        "writes-through-dev-stdout",
        "the answer written to the path /dev/stdout, which cannot be opened when stdout is "
        "the socket the host gives its hooks, as it can when it is a pipe",
        ((MAIN, WRITE_ANSWER, "      std::ofstream(\"/dev/stdout\") << *line << '\\n';\n"),),
        CONTRACT,
    ),
    Mutant(
        "declines-agents-named-from-the-wrapper",
        "every agent_type starting with mireth declined, mireth-reviewer among them",
        (
            (
                MAIN,
                REJECTION,
                REJECTION.replace(
                    'event.agent_type == "mireth"',
                    'event.agent_type.value_or("").starts_with("mireth")',
                ),
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "declines-projects-named-like-the-wrapper",
        "an event whose cwd mentions mireth taken for the wrapper's and declined",
        (
            (
                MAIN,
                '  if (!event.is_object()) throw InputError("input is not a JSON object");\n',
                '  if (!event.is_object()) throw InputError("input is not a JSON object");\n'
                '  if (event.value("cwd", std::string()).find("mireth") != std::string::npos) '
                "return {};\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "answers-a-plain-clear-as-a-startup",
        "a clear without the suite's QEL_TRAMPOLINE_GUARD answered as a clean startup",
        (
            (
                MAIN,
                CLEAR_BRANCH,
                '  if (event.source == "clear" && read_env("QEL_TRAMPOLINE_GUARD")) '
                "return reorientation_answer(event);\n",
            ),
            (
                MAIN,
                STARTUP_BRANCH,
                '  if (event.source == "startup" || event.source == "clear") {\n',
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "crashes-on-a-clear-without-a-session-variable",
        "ZIB_SESSION_ID read without a check: a plain clear reads through a null pointer",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <cstdlib>\n#include <cstring>\n"),
            (
                MAIN,
                "  const std::optional<std::string> session_id =\n"
                '      read_env("ZIB_SESSION_ID") ? read_env("ZIB_SESSION_ID") : event.session_id;\n',
                '  const char* session_variable = std::getenv("ZIB_SESSION_ID");\n'
                "  const std::optional<std::string> session_id =\n"
                "      std::string(session_variable, std::strlen(session_variable));\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "says-autopick-on-a-plain-clear",
        "a clear without ZIB_SESSION_ID logged on stderr as autopick, with no hyphen",
        (
            (
                MAIN,
                "  const std::optional<fs::path> home = qel_home();\n"
                "  if (!session_id || !home) return std::nullopt;\n",
                "  const std::optional<fs::path> home = qel_home();\n"
                '  if (!read_env("ZIB_SESSION_ID")) std::cerr << "zib: no ZIB_SESSION_ID, autopick '
                'stays off\\n";\n'
                "  if (!session_id || !home) return std::nullopt;\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "answers-only-into-a-pipe",
        "nothing written unless stdout is a pipe: the host gives its hooks sockets",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <sys/stat.h>\n"),
            (
                MAIN,
                "int plugin_session_start() {\n",
                "int plugin_session_start() {\n"
                "  struct stat output {};\n"
                "  if (::fstat(1, &output) != 0 || !S_ISFIFO(output.st_mode)) return 0;\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "reads-the-event-only-from-a-pipe-or-file",
        "stdin taken as empty unless a pipe or a file: the host gives its hooks sockets",
        (
            (SYSTEM, "#include <unistd.h>\n", "#include <sys/stat.h>\n#include <unistd.h>\n"),
            (
                SYSTEM,
                "  std::string input;\n",
                "  std::string input;\n"
                "  struct stat source {};\n"
                "  if (::fstat(STDIN_FILENO, &source) != 0 ||\n"
                "      (!S_ISFIFO(source.st_mode) && !S_ISREG(source.st_mode))) {\n"
                "    return input;\n"
                "  }\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "declines-headless-sessions",
        "CLAUDE_CODE_ENTRYPOINT=sdk-cli, which the host sets under claude -p, declined",
        (
            (
                MAIN,
                REJECTION,
                '  if (read_env("CLAUDE_CODE_ENTRYPOINT") == "sdk-cli") return std::nullopt;\n'
                + REJECTION,
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "takes-every-hook-for-a-handoff",
        "CLAUDE_CODE_CHILD_SESSION=1, which the host sets for every hook, taken for a handoff",
        (
            (
                MAIN,
                REJECTION,
                '  if (read_env("CLAUDE_CODE_CHILD_SESSION") == "1") return std::nullopt;\n'
                + REJECTION,
            ),
        ),
        CONTRACT,
    ),
    # --- Faults of the settings users run zib in, which the suite's own setting hides ----------
    Mutant(
        "refuses-events-over-512-bytes",
        "input past 512 bytes refused, which a long project path makes of the host's event",
        (
            (
                MAIN,
                "constexpr std::size_t kMaxInputBytes = std::size_t{1} << 20;\n",
                "constexpr std::size_t kMaxInputBytes = 512;\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "aborts-under-a-locale-not-installed",
        'the user\'s locale taken with std::locale(""), which throws, unhandled, when LANG '
        "names a locale that is not installed",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <locale>\n"),
            (
                MAIN,
                "  zib::use_binary_standard_streams();\n",
                '  std::locale::global(std::locale(""));\n  zib::use_binary_standard_streams();\n',
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "needs-an-existing-home",
        "QEL_HOME resolved with fs::canonical, which fails on a first run, before the home is made",
        (
            (
                MAIN,
                STARTUP_BRANCH,
                STARTUP_BRANCH
                + "    if (const std::optional<fs::path> home = qel_home()) (void)fs::canonical(*home);\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "renames-from-tmpdir-into-the-home",
        "the session recorded in TMPDIR and renamed into the home, which fails across file "
        "systems (TMPDIR on tmpfs)",
        (
            (
                MAIN,
                STARTUP_BRANCH,
                STARTUP_BRANCH + "    if (const std::optional<fs::path> home = qel_home()) {\n"
                '      const fs::path staged = fs::temp_directory_path() / "zib-last-session";\n'
                "      std::ofstream(staged) << event.session_id.value_or(\"\") << '\\n';\n"
                '      fs::rename(staged, *home / "last-session");\n'
                "    }\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "throws-on-a-damaged-instance-record",
        "every instance's info.json parsed at startup by a parser that throws on a damaged one",
        (
            (
                MAIN,
                STARTUP_BRANCH,
                STARTUP_BRANCH + "    if (const std::optional<fs::path> home = qel_home()) {\n"
                "      std::error_code error;\n"
                '      for (fs::directory_iterator it(*home / "zibery", error), end; '
                "!error && it != end;\n"
                "           it.increment(error)) {\n"
                '        std::ifstream info(it->path() / "info.json");\n'
                "        if (info) (void)json::parse(info);\n"
                "      }\n"
                "    }\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "puts-the-home-unescaped-into-json",
        "the context names the home, written into an answer built by hand without escaping",
        (
            (
                MAIN,
                "    return session_start_envelope(\n" + AUTO_PICK_CONTEXT,
                '    return "{\\"hookSpecificOutput\\":{\\"hookEventName\\":\\"SessionStart\\",'
                '\\"additionalContext\\":"\n'
                '           "\\"<qel-live-auto-pick>A live qel instance under " +\n'
                '           qel_home().value_or("").string() +\n'
                '           " may be picked up for this session.</qel-live-auto-pick>\\"}}";\n',
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "makes-its-folder-through-the-shell",
        "system(\"mkdir -p '<home>/zibery'\"), which an apostrophe in the home breaks",
        (
            (MAIN, INCLUDES, INCLUDES + "#include <cstdlib>\n"),
            (
                MAIN,
                STARTUP_BRANCH,
                STARTUP_BRANCH + "    if (const std::optional<fs::path> home = qel_home()) {\n"
                '      if (std::system(("mkdir -p \'" + home->string() + "/zibery\'").c_str()) != 0) {\n'
                '        throw std::runtime_error("cannot make " + home->string() + "/zibery");\n'
                "      }\n"
                "    }\n",
            ),
        ),
        CONTRACT,
    ),
    Mutant(
        "locks-in-the-working-folder",
        "a lock file made in the working folder, the user's project, and left there",
        (
            (
                MAIN,
                STARTUP_BRANCH,
                STARTUP_BRANCH + '    std::ofstream lock(".zib.lock");\n'
                '    if (!lock) throw std::runtime_error("cannot take the lock .zib.lock");\n',
            ),
        ),
        CONTRACT,
    ),
]
