/*
 * Holds the full text of four help screens as string constants, so that a test can compare printed
 * output with them byte for byte. Each raw literal opens right after its parenthesis and closes on
 * a line of its own, so a screen starts with NAME and ends in a single newline. Blanks count: a
 * changed name, usage text or default must be changed here too, and a new longest name shifts the
 * padding of its whole list.
 */
#pragma once
// The help screens as the user must see them (version v0.1.0, no relay
// default, no environment variables set).

#include <string>

namespace nubix::cli {

// The option column is as wide as its longest name plus two blanks: "--throttleUpload value" has
// 22 characters, so each usage text starts 24 characters after the indent. Text defaults stand in
// quotes and switches show a bare false. An option with an empty default, such as --relay, shows
// no default part, just its variable if it has one.
inline const std::string APP_HELP = R"(NAME:
   nubix - a torrent-like swarm: everyone who joins a room can send and receive

USAGE:
   nubix [GLOBAL OPTIONS] [COMMAND] [COMMAND OPTIONS] [filename(s)]

   USAGE EXAMPLES:
   Seed a file into a new room (prints a code):
      nubix send file.txt

   Seed multiple files, or into a room with a chosen code:
      nubix send --code paper-tiger file1.txt file2.txt

   Join a room to receive whatever's shared there (and help re-share it):
      nubix paper-tiger

VERSION:
   v0.1.0

COMMANDS:
   send     seed file(s) into a room (see options with nubix send -h)
   relay    start your own relay (optional)
   help, h  Shows a list of commands or help for one command

GLOBAL OPTIONS:
   --internal-dns          use a built-in DNS stub resolver rather than the host operating system (default: false)
   --classic               toggle between the classic mode (insecure due to local attack vector) and new mode (secure) (default: false)
   --remember              save these settings to reuse next time (default: false)
   --debug                 toggle debug mode (default: false)
   --yes                   automatically agree to all prompts (default: false)
   --stdout                redirect file to stdout (default: false)
   --no-compress           disable compression (default: false)
   --ask                   make sure sender and recipient are prompted (default: false)
   --local                 force to use only local connections (default: false)
   --ignore-stdin          ignore piped stdin (default: false)
   --overwrite             do not prompt to overwrite or resume (default: false)
   --testing               flag for testing purposes (default: false)
   --quiet                 disable all output (default: false)
   --disable-clipboard     disable copy to clipboard (default: false)
   --extended-clipboard    copy full command with secret as env variable to clipboard (default: false)
   --multicast value       multicast address to use for local discovery (default: "239.255.255.250")
   --curve value           choose an encryption curve (default: "p256")
   --ip value              set sender ip if known e.g. 10.0.0.1:9009, [::1]:9009
   --relay value           address of the relay [$NUBIX_RELAY]
   --relay6 value          ipv6 address of the relay [$NUBIX_RELAY6]
   --out value             specify an output folder to receive the file (default: ".")
   --one-time              exit once everything currently in the room is downloaded, instead of staying to help reseed it (default: false)
   --socks5 value          add a socks5 proxy [$SOCKS5_PROXY]
   --connect value         add a http proxy [$HTTP_PROXY]
   --throttleUpload value  throttle the upload speed e.g. 500k
   --help, -h              show help (default: false)
   --version, -v           print the version (default: false)
)";

// The column width is this screen's own. Here "--code value, -c value" sets it with 22 characters,
// so "--help, -h" is followed by 14 blanks.
inline const std::string SEND_HELP = R"(NAME:
   nubix send - seed file(s) into a room (see options with nubix send -h)

USAGE:
   nubix send [command options] [filename(s)]

DESCRIPTION:
   seed file(s) into a swarm room so others can join and receive them

OPTIONS:
   --code value, -c value  room codephrase (generated if not given)
   --help, -h              show help (default: false)
)";

// The port's default is an integer and so has no quotes. It reads 9009 only while NUBIX_PORT is
// unset, since a set variable takes its place in the text.
inline const std::string RELAY_HELP = R"(NAME:
   nubix relay - start your own relay (optional)

USAGE:
   nubix relay [command options] [arguments...]

DESCRIPTION:
   start relay

OPTIONS:
   --host value  host of the relay
   --port value  port of the relay (default: 9009) [$NUBIX_PORT]
   --help, -h    show help (default: false)
)";

// The help command describes itself with this screen, whether it is named by its alias or given
// its own -h.
inline const std::string HELP_HELP = R"(NAME:
   nubix help - Shows a list of commands or help for one command

USAGE:
   nubix help [command options] [command]

OPTIONS:
   --help, -h  show help (default: false)
)";

}  // namespace nubix::cli
