// The load a simulated power-supply board drives: a superconducting magnet of
// inductance L behind a persistent switch, the switch heater that opens it and
// the board's own ramp engine, output relay, quench and catch detectors.
// Plain C++ (no Qt) so that the driver's in-process boards and the Modbus
// line simulator share it.
//
// One step of dtMs model milliseconds (the caller decides how fast model
// time runs against the wall clock):
// - the switch opens once the heater (holding 9) has been on for openMs and
//   closes once it has been off for closeMs;
// - in mode 1 the output current moves toward holding 2/3 at the rate of
//   holding 16/17 and the board goes back to mode 0 on arrival; with the
//   switch open the magnet current follows the output and the output voltage
//   is L dI/dt, the step cut so that it stays within the voltage limit
//   (holding 6, mV); with the switch closed the magnet current stays frozen
//   and only the leads move;
// - a closed output relay (holding 15 = 0) holds the output where it is;
// - an injected quench sets status bit 8, puts the board in mode 3 and lets
//   the magnet current decay fast (and the output with it while the switch
//   is open); an injected catch sets status bit 9.
#pragma once

#include "VNPsuRegisters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

struct VNPsuMagnet {
    double inductance = 1.0;  // henries
    double openMs = 0;        // heater-on time that opens the switch
    double closeMs = 0;       // heater-off time that closes it
    double quenchTauMs = 500; // decay time constant of a quench
    bool switchOpen = false;
    double heaterOnMs = 0;
    double heaterOffMs = 0;
    double magnetA = 0;  // current in the magnet
    double outputA = 0;  // current in the leads (the board's output)
    bool quench = false;
    bool caught = false;

    static uint32_t pair(const uint16_t* regs, int number)
    {
        return mpsJoinWords(regs[number - 1], regs[number]);
    }
    static void setPair(uint16_t* regs, int number, uint32_t value)
    {
        regs[number - 1] = mpsHighWord(value);
        regs[number] = mpsLowWord(value);
    }

    // One step on a board's registers (input and holding blocks, numbered
    // from 1 in the register map, each at least the current board's size).
    void step(uint16_t* in, uint16_t* h, double dtMs)
    {
        if (!(dtMs > 0))
            return;
        const double dtS = dtMs / 1000.0;
        // Switch heater.
        if (h[MPS_REG_HOLD_SWITCH_HTR_STATE - 1] & 1) {
            heaterOnMs += dtMs;
            heaterOffMs = 0;
            if (!switchOpen && heaterOnMs >= openMs)
                switchOpen = true;
        } else {
            heaterOffMs += dtMs;
            heaterOnMs = 0;
            if (switchOpen && heaterOffMs >= closeMs)
                switchOpen = false;
        }

        int mode = h[MPS_REG_HOLD_MODE - 1];
        const bool relayOpen = h[MPS_REG_HOLD_CROWBAR - 1] & 1;
        const double before = outputA;
        if (quench) {
            const double k = std::exp(-dtMs / quenchTauMs);
            magnetA *= k;
            if (switchOpen)
                outputA = magnetA;
            mode = MPS_MODE_QUENCH;
            h[MPS_REG_HOLD_MODE - 1] = MPS_MODE_QUENCH;
        } else if (mode == MPS_MODE_RAMP && relayOpen) {
            const double target = mpsSignedPair(pair(h, MPS_REG_HOLD_TGT_MAG_CURRENT)) / 1e6;
            double stepA = pair(h, MPS_REG_HOLD_RAMP_RATE) / 1e6 * dtMs / 60000.0;
            if (switchOpen && inductance > 0) {
                const double limitV = h[MPS_REG_HOLD_VOLTAGE_LIMIT - 1] / 1000.0;
                stepA = std::min(stepA, limitV * dtS / inductance);
            }
            const double distance = target - outputA;
            if (std::fabs(distance) > stepA) {
                outputA += distance > 0 ? stepA : -stepA;
            } else {
                outputA = target;
                mode = MPS_MODE_HOLD;
                h[MPS_REG_HOLD_MODE - 1] = MPS_MODE_HOLD;
            }
        } else if (mode == MPS_MODE_QUENCH) {
            // A board told to quench runs its output down with the magnet.
            const double k = std::exp(-dtMs / quenchTauMs);
            outputA *= k;
        }
        double volts = 0;
        if (switchOpen && !quench) {
            volts = inductance * (outputA - before) / dtS;
            magnetA = outputA;
        } else if (quench && switchOpen) {
            volts = inductance * (outputA - before) / dtS;
        }

        in[MPS_REG_INPUT_MODE - 1] = uint16_t(mode);
        setPair(in, MPS_REG_INPUT_CURRENT, mpsCurrentCount(outputA));
        const double mv = std::max(-32768.0, std::min(32767.0, std::round(volts * 1000.0)));
        in[MPS_REG_INPUT_VOLTAGE_MV - 1] = uint16_t(int16_t(mv));
        setPair(in, MPS_REG_INPUT_VOLTAGE, mpsVoltageCountFromMillivolts(mv));
        setPair(in, MPS_REG_INPUT_TGT_MAG_CURRENT, pair(h, MPS_REG_HOLD_TGT_MAG_CURRENT));
        setPair(in, MPS_REG_INPUT_RAMP_RATE, pair(h, MPS_REG_HOLD_RAMP_RATE));
        in[MPS_REG_INPUT_SWITCH_HTR_CURRENT - 1] =
            (h[MPS_REG_HOLD_SWITCH_HTR_STATE - 1] & 1) ? h[MPS_REG_HOLD_SWITCH_HTR_CURRENT - 1] : 0;
        uint32_t status = pair(in, MPS_REG_INPUT_STATUS) & ~(MPS_STATUS_QUENCH | MPS_STATUS_CATCH);
        if (quench)
            status |= MPS_STATUS_QUENCH;
        if (caught)
            status |= MPS_STATUS_CATCH;
        setPair(in, MPS_REG_INPUT_STATUS, status);
    }
};
