"""Reads one stored mail with Python's email package and writes what a mail program would
show: on standard output the lines "from: ", "to: ", "subject: ", "attachments: " (names
joined by ","), then "text:" and the text part as it is; and each attachment, decoded,
into FOLDER under its file name.

usage: parse_mail.py MESSAGE.eml FOLDER
"""
import email
import email.policy
import os
import sys


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(argv[1], "rb") as stored:
        message = email.message_from_binary_file(stored, policy=email.policy.compat32)
    os.makedirs(argv[2], exist_ok=True)
    summary = {"from": message["From"], "to": message["To"], "subject": message["Subject"],
               "multipart": message.is_multipart(), "text": None, "attachments": []}
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name:
            with open(os.path.join(argv[2], os.path.basename(name)), "wb") as out:
                out.write(part.get_payload(decode=True))
            summary["attachments"].append(name)
        elif part.get_content_type() == "text/plain" and summary["text"] is None:
            summary["text"] = part.get_payload(decode=True).decode("latin-1")
    sys.stdout.write(f"from: {summary['from']}\nto: {summary['to']}\nsubject: {summary['subject']}\n"
                     f"attachments: {','.join(summary['attachments'])}\ntext:\n{summary['text'] or ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
