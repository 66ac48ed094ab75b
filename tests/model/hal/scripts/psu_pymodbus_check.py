#!/usr/bin/python3
# Independent look at a power-supply board through Debian's pymodbus: reads
# the input block (27) and the holding block (26) of one board, writes one
# holding register and reads it back. Prints
#   input v1 v2 ...
#   holding v1 v2 ...
#   readback v
# and exits 0, or prints the error and exits 1.
# usage: psu_pymodbus_check.py PORT ADDRESS REGISTER_INDEX VALUE
import sys
import types

# The synchronous client needs only pyserial; pymodbus imports its asyncio
# serial transport eagerly, which this check does not use.
try:
    import serial_asyncio  # noqa: F401
except ImportError:
    stub = types.ModuleType("serial_asyncio")
    stub.create_serial_connection = None
    sys.modules["serial_asyncio"] = stub

from pymodbus.client import ModbusSerialClient


def main():
    port, address, index, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    # pymodbus 3.0 keeps whole seconds of its time-out.
    client = ModbusSerialClient(port=port, baudrate=115200, parity="N", bytesize=8, stopbits=1, timeout=1)
    if not client.connect():
        print("cannot open", port)
        return 1
    try:
        inputs = client.read_input_registers(0, 27, slave=address)
        holding = client.read_holding_registers(0, 26, slave=address)
        if inputs.isError() or holding.isError():
            print("read failed", inputs, holding)
            return 1
        written = client.write_register(index, value, slave=address)
        if written.isError():
            print("write failed", written)
            return 1
        back = client.read_holding_registers(index, 1, slave=address)
        if back.isError():
            print("read-back failed", back)
            return 1
        print("input", " ".join(str(v) for v in inputs.registers))
        print("holding", " ".join(str(v) for v in holding.registers))
        print("readback", back.registers[0])
        return 0
    finally:
        client.close()


sys.exit(main())
