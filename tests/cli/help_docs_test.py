#!/usr/bin/env python3
"""The manual page and the bash completion against the command's own help: every command that
`olmfilter --help` lists and every option that it or `olmfilter COMMAND --help` prints appears in
both, and neither offers an option the help does not know. So whoever changes the help updates
them. The manual page must also render without groff warnings (groff is required under CI).
Usage: help_docs_test.py OLMFILTER MANPAGE COMPLETION
"""
import os
import re
import shutil
import subprocess
import sys

# An option is a word that starts with - or -- after a blank, "[" or "(", and ends at a blank or
# one of , ] = | ) (so a file name such as -x.olm is not one).
OPTION = re.compile(r"(?:(?<=[\s\[(])|^)(--?[A-Za-z][A-Za-z0-9-]*)(?=[\s,\]=|)]|$)")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=False)


def options_in(text):
    return set(OPTION.findall(text))


def help_of(olmfilter):
    """The commands of the top-level help, its own options and the options of each command."""
    top = run(olmfilter, "--help")
    if top.returncode != 0:
        sys.exit("olmfilter --help exited %d" % top.returncode)
    commands = []
    section = None
    for line in top.stdout.splitlines():
        if re.match(r"^\S.*:\s*$", line):
            section = line.strip().rstrip(":")
        elif section == "commands" and re.match(r"^\s+[a-z]", line):
            commands.append(line.split()[0])
    if not commands:
        sys.exit("no commands found in olmfilter --help (a 'commands:' section of indented lines)")
    per_command = {}
    for command in commands:
        own = run(olmfilter, command, "--help")
        # A command without a help of its own (such as one that prints the others') has no options.
        per_command[command] = options_in(own.stdout) if own.returncode == 0 else set()
    # The top-level help may repeat the commands' usage lines; its own options are the rest.
    command_options = set().union(*per_command.values())
    return commands, options_in(top.stdout) - command_options, per_command


def man_text(path):
    """The manual page's source with roff's escapes for hyphens and fonts taken out."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = text.replace("\\-", "-")
    text = re.sub(r"\\f[BIRP]", "", text)
    # Macro lines such as ".BI --jobs N": keep their words, drop the macro.
    return re.sub(r"^\.[A-Za-z]+ ?", " ", text, flags=re.M)


def completions(script, words):
    """What the completion offers for the command line `words` (the last one being completed)."""
    line = " ".join("'%s'" % w for w in words)
    program = (
        'source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; _olmfilter; printf "%%s\\n" "${COMPREPLY[@]}"'
        % (line, len(words) - 1)
    )
    result = run("bash", "-c", program, "bash", script)
    if result.returncode != 0:
        sys.exit("the completion failed for %s: %s" % (words, result.stderr))
    return set(filter(None, result.stdout.splitlines()))


def main():
    olmfilter, manpage, completion = sys.argv[1:4]
    commands, global_options, per_command = help_of(olmfilter)
    problems = []

    man = man_text(manpage)
    for command in commands:
        if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(command), man):
            problems.append("the manual page does not name the command %s" % command)
    known = set(global_options)
    for options in per_command.values():
        known |= options
    for option in sorted(known):
        if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), man):
            problems.append("the manual page does not name the option %s" % option)
    for option in sorted(options_in(man) - known):
        problems.append("the manual page names %s, which no --help shows" % option)

    offered = completions(completion, ["olmfilter", ""])
    for word in sorted(set(commands) | global_options):
        if word not in offered:
            problems.append("the completion does not offer %s after olmfilter" % word)
    for word in sorted(offered - set(commands) - global_options):
        problems.append("the completion offers %s after olmfilter, which --help does not show" % word)
    for command in commands:
        offered = completions(completion, ["olmfilter", command, "-"])
        for option in sorted(per_command[command]):
            if option not in offered:
                problems.append("the completion does not offer %s after olmfilter %s" % (option, command))
        for option in sorted(offered - per_command[command] - global_options):
            problems.append(
                "the completion offers %s after olmfilter %s, which no --help shows" % (option, command))

    groff = shutil.which("groff")
    if groff:
        lint = run(groff, "-man", "-Tutf8", "-ww", "-z", manpage)
        if lint.returncode != 0 or lint.stderr.strip():
            problems.append("groff warns about the manual page: " + lint.stderr.strip())
    elif os.environ.get("CI") == "true":
        problems.append("groff is not installed (scripts/install-deps.sh installs it)")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
