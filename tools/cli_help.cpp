/*
 * Turns the caller's list of commands into plain usage text or a roff manual page. The page is
 * HEAD with the date and version filled in, then an entry for each command in the order given,
 * then TAIL. Command text goes through _synopsis or _roff on its way in, while HEAD and TAIL are
 * roff already and must be escaped by hand. The options, exit statuses and paths they describe are
 * fixed text, to be kept in step with the program by hand.
 */
#include "cli_help.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Text made safe for a roff text line: backslashes and hyphens escaped (a "-" of an option
// must not become a hyphen that breaks the line or is hyphenated), no control character at
// the start of the line.
QString _roff(QStringView text)
{
    QString result;
    result.reserve(text.size() + 8);
    for (QChar c : text) {
        // One pass over the input, so the backslashes added here are not escaped again: "--pdf"
        // becomes "\-\-pdf".
        if (c == u'\\')
            result += u"\\e"_s;
        else if (c == u'-')
            result += u"\\-"_s;
        else
            result += c;
    }
    // The prefix has no width and prints nothing, so it does no harm when _synopsis passes a piece
    // from mid-line. Only the start of the whole text is checked, so the text must not contain
    // line breaks.
    if (result.startsWith(u'.') || result.startsWith(u'\''))
        result.prepend(u"\\&"_s);
    return result;
}

// A synopsis as manual pages set it: command words and options in bold, the values to
// be filled in (written in capitals) in italics, the brackets and bars in roman.
QString _synopsis(const QString &synopsis)
{
    // A hyphen inside a word stays part of it, and leading hyphens are taken with the option name.
    static const QRegularExpression word(u"[A-Za-z0-9][A-Za-z0-9_-]*|--?[A-Za-z0-9_-]+"_s);
    static const QRegularExpression placeholder(u"^[A-Z][A-Z0-9_]*$"_s);
    QString result;
    qsizetype at = 0;
    QRegularExpressionMatchIterator it = word.globalMatch(synopsis);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The text between two tokens gets no font change. "--pdf FILE" gives "\fB\-\-pdf\fR
        // \fIFILE\fR", with the space in roman.
        result += _roff(QStringView(synopsis).mid(at, m.capturedStart() - at));
        const QString token = m.captured();
        result += (placeholder.match(token).hasMatch() ? u"\\fI"_s : u"\\fB"_s) + _roff(token) +
                  u"\\fR"_s;
        at = m.capturedEnd();
    }
    // What follows the last token, such as a closing bracket; with no token at all, the whole
    // synopsis.
    return result + _roff(QStringView(synopsis).mid(at));
}

// Must end with a line break after the COMMANDS heading, since the first entry's request has to
// start a line.
const QString HEAD = uR"(.TH VELMORA-CLI 1 "%1" "Velmora %2" "User Commands"
.nh
.ad l
.SH NAME
velmora-cli \- the pharmacy inventory of Velmora from the command line
.SH SYNOPSIS
.B velmora-cli
.I COMMAND
.RI [ ARGUMENTS ]
.br
.B velmora-cli
.BR \-\-help " | " \-h " | " \-\-version " | " \-\-man
.SH DESCRIPTION
.B velmora-cli
reads and changes the same store as the Velmora program, with the same rules: the drug
stock of a pharmacy, with each drug's name, quantity, cost and selling price, expiry date
and batch number. It also reads workbooks, text tables and web pages the way the program's
import does, so that a stock list can be checked before it is imported, and writes the
program's printed reports as PDF files.
Messages go to standard output, errors to standard error.
.PP
The commands that write the store
.RB ( import ", " restore )
refuse while the program is open on it; the commands that only read it still work.
When
.B VELMORA_SERVER
names a server, every command of the stock works on the server's shared store, and one
that cannot reach it fails rather than show an empty stock.
.SH COMMANDS
)"_s;

// Appended without arg(), so a percent sign here would stand as written.
const QString TAIL = uR"(.SH OPTIONS
.TP
.BR \-\-help ", " \-h
Print the usage, of all commands or (after a command) of one, and exit.
.TP
.B \-\-version
Print the version and exit.
.TP
.B \-\-man
Print this manual page, in roff, and exit.
.SH EXIT STATUS
.TP
.B 0
Success.
.TP
.B 1
Failure, with a message on standard error.
.TP
.B 2
Usage error: an unknown command or option, or a missing argument.
.SH ENVIRONMENT
.TP
.B APPDATA
The base folder of the local store whenever it is set, even to empty text (then the current
folder); when it is unset, the home folder.
.TP
.B VELMORA_SERVER
A libpq connection string, such as
.BR "\(dqhost=office\-pc dbname=velmora user=counter1\(dq" ,
naming the PostgreSQL server whose shared store the commands use in place of the local
file. Passwords are not given here: libpq reads them from
.I ~/.pgpass
or
.BR PGPASSWORD .
.SH FILES
.TP
.I $APPDATA/Velmora/pharmacy.db
The local store, a SQLite database with one table of drugs; without
.BR APPDATA ,
.IR ~/Velmora/pharmacy.db .
.TP
.I $APPDATA/Velmora/pharmacy.db.lock
The lock of the one program or command writing the store.
.TP
.I $APPDATA/Velmora/backups/
The safety copies of the store, named after the time each was made.
.SH SEE ALSO
.BR velmora (1)
)"_s;

} // namespace

// Nothing is escaped or wrapped here, and an empty list gives an empty text.
QString usage_lines(std::span<const CommandHelp> commands)
{
    QString text;
    for (const CommandHelp &command : commands)
        text += u"  "_s + command.synopsis.toString() + u"\n      "_s + command.help.toString() +
                u"\n"_s;
    return text;
}

QString manual_page(std::span<const CommandHelp> commands)
{
    // Both values go in with one arg() call, so a percent sequence in the first is not replaced by
    // the second.
    QString page =
        HEAD.arg(QString::fromLatin1(VELMORA_RELEASE_DATE), QString::fromLatin1(VELMORA_VERSION));
    for (const CommandHelp &command : commands) {
        // .TP takes the next input line as the entry's tag and what follows as its indented body,
        // so the synopsis must stay on one line.
        page += u".TP\n"_s + _synopsis(command.synopsis.toString()) + u"\n"_s;
        page += _roff(command.help) + u"\n"_s;
    }
    return page + TAIL;
}
