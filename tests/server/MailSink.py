"""An SMTP server on 127.0.0.1 for the mail tests, on a free port that it prints as "PORT <n>".

Each message it accepts becomes a folder <out>/<n>/ with the raw message (message.eml), the decoded
attachments (attachment-<k>) and envelope.json: envelope sender and recipients, the decoded Subject,
To and Cc headers, the text body and the attachments' names and types. Python's own e-mail parser
does the decoding, independently of the sender under test.

  MailSink.py OUT [--login USER:PASSWORD | --refuse-login] [--delay SECONDS]

--delay holds every answer to EHLO back that long: a slow or overloaded mail server.
"""
import argparse
import asyncio
import email
import email.policy
import json
import logging
import os
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Folders:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        work = os.path.join(self.out, ".incoming-%d" % self.count)
        os.makedirs(work)
        with open(os.path.join(work, "message.eml"), "wb") as f:
            f.write(envelope.original_content)
        body = message.get_body(preferencelist=("plain",))
        attachments = []
        for k, part in enumerate(message.iter_attachments()):
            with open(os.path.join(work, "attachment-%d" % k), "wb") as f:
                f.write(part.get_payload(decode=True))
            attachments.append({"filename": part.get_filename(), "type": part.get_content_type()})
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "subject": str(message.get("Subject", "")),
            "to": str(message.get("To", "")),
            "cc": str(message.get("Cc", "")),
            "date": str(message.get("Date", "")),
            "receipt_to": str(message.get("Disposition-Notification-To", "")),
            "body": body.get_content() if body is not None else None,
            "attachments": attachments,
        }
        with open(os.path.join(work, "envelope.json"), "w", encoding="utf-8") as f:
            json.dump(summary, f, ensure_ascii=False)
        # Whole folders only: the test looks for the final name.
        os.rename(work, os.path.join(self.out, str(self.count)))
        return "250 OK"


def authenticator(login):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (login is not None and isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == login[0] and auth_data.password.decode() == login[1])
        # Not "handled": the server answers a refusal with 535 itself.
        return AuthResult(success=ok, handled=False)
    return check


class SlowSMTP(SMTP):
    delay = 0.0

    async def smtp_EHLO(self, hostname):
        await asyncio.sleep(self.delay)
        await super().smtp_EHLO(hostname)


async def serve(arguments):
    handler = Folders(arguments.out)
    options = {}
    if arguments.login or arguments.refuse_login:
        login = tuple(arguments.login.split(":", 1)) if arguments.login else None
        options = dict(authenticator=authenticator(login), auth_required=True, auth_require_tls=False)
    loop = asyncio.get_running_loop()
    SlowSMTP.delay = arguments.delay
    server = await loop.create_server(lambda: SlowSMTP(handler, **options), "127.0.0.1", 0)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


def main():
    # Plain-text login is what the tests want; no warning about it.
    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--login")
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    arguments = parser.parse_args()
    os.makedirs(arguments.out, exist_ok=True)
    asyncio.run(serve(arguments))


if __name__ == "__main__":
    main()
