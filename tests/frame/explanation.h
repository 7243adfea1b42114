// Why a check of the four failed, where what zib printed tells more than the check's fixed message
// can: lines recorded beside the failure, as the test's "zib_explanation", which scripts/check-zib
// shows under the verdict. Each function reads what zib printed and gives the lines, none when it
// has nothing to add; the four checks call record_explanation with them just before they fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace frame {

using Explanation = std::vector<std::string>;

// No line of stdout `out` holds both `envelope_marker` and `tag_name`: stdout was empty, or it
// holds an answer the host takes, with the tag, spread over lines.
Explanation explain_no_envelope_line(std::string_view out, std::string_view envelope_marker,
                                     std::string_view tag_name);

// The envelope line of stdout `out` lacks the bytes `marker` (a JSON member, "name":"value", or
// text within a string, such as the tag), though the answer the host takes holds them in another
// spelling: which bytes stand there instead.
Explanation explain_missing_marker(std::string_view out, std::string_view envelope_line,
                                   std::string_view marker);

// `marker` stands in `bytes`, the stream `stream_name`, where it must not: the line (from 1) and
// the byte offset in that line (from 0) of its first place.
Explanation explain_found_marker(std::string_view stream_name, std::string_view bytes,
                                 std::string_view marker);

// Records `lines`, joined by line feeds, as the current test's "zib_explanation"; none, nothing.
void record_explanation(const Explanation& lines);

}  // namespace frame
