#!/usr/bin/python3
"""An independent VISA client (pyvisa with the pyvisa-py backend): opens the
instrument at 127.0.0.1:<port> as a TCPIP SOCKET resource and prints the
answer to each query given after the port."""
import sys

import pyvisa


def main():
    port = int(sys.argv[1])
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource("TCPIP0::127.0.0.1::%d::SOCKET" % port,
                            read_termination="\n", write_termination="\n", timeout=5000)
    try:
        for query in sys.argv[2:]:
            print(inst.query(query), flush=True)
    finally:
        inst.close()
        rm.close()


if __name__ == "__main__":
    main()
