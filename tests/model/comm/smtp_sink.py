# A local SMTP server for the mail client tests: AUTH LOGIN without TLS for
# the user "alarm" with the password "s3cret" (or the user and password given
# third and fourth); every message is appended to the file named second, with
# its recipients. A fifth argument names a recipient the server refuses
# (550; empty: none). A sixth lists the replies to the messages in the order
# they come, e.g. "554,250"; messages beyond the list, or answered 250, are
# kept. Runs until stdin closes.
import sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, out = int(sys.argv[1]), sys.argv[2]
user = sys.argv[3].encode() if len(sys.argv) > 3 else b'alarm'
password = sys.argv[4].encode() if len(sys.argv) > 4 else b's3cret'
refused = sys.argv[5] if len(sys.argv) > 5 and sys.argv[5] else None
replies = sys.argv[6].split(',') if len(sys.argv) > 6 and sys.argv[6] else []


class Sink:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if refused is not None and address.strip('<>') == refused.strip('<>'):
            return '550 no such user here'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        reply = replies.pop(0) if replies else '250'
        if not reply.startswith('250'):
            return reply + ' message not taken'
        with open(out, 'ab') as f:
            f.write(b'RCPT:' + ';'.join(envelope.rcpt_tos).encode() + b'\n')
            f.write(envelope.original_content + b'\n----\n')
        return '250 OK'


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    # Not handled: the server answers a refusal with 535.
    return AuthResult(success=ok, handled=ok)


controller = Controller(Sink(), hostname='127.0.0.1', port=port, authenticator=authenticate,
                        auth_require_tls=False)
controller.start()
print('ready', flush=True)
sys.stdin.read()
controller.stop()
