# A local SMTP server for the mail client tests: AUTH LOGIN without TLS for
# the user "alarm" with the password "s3cret"; every message is appended to
# the file named second, with its recipients. Runs until stdin closes.
import sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, out = int(sys.argv[1]), sys.argv[2]


class Sink:
    async def handle_DATA(self, server, session, envelope):
        with open(out, 'ab') as f:
            f.write(b'RCPT:' + ';'.join(envelope.rcpt_tos).encode() + b'\n')
            f.write(envelope.original_content + b'\n----\n')
        return '250 OK'


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b'alarm' and auth_data.password == b's3cret'
    return AuthResult(success=ok)


controller = Controller(Sink(), hostname='127.0.0.1', port=port, authenticator=authenticate,
                        auth_require_tls=False)
controller.start()
print('ready', flush=True)
sys.stdin.read()
controller.stop()
