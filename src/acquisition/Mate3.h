#pragma once
// A MATE3 as a record source: its SunSpec blocks for FX inverters, charge
// controllers and FLEXnet DC monitors turned into the record lines a serial
// MATE sends for the same devices on the same HUB ports, checksum included,
// so that everything after the dispatcher treats both alike.

#include "acquisition/RegisterMap.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrano::acquisition {

// The address character a serial MATE gives a device on HUB port `port`
// (0: no HUB, straight on the MATE); none for a port it cannot name.
std::optional<char> FxAddressOfPort(int port);
std::optional<char> MxAddressOfPort(int port);
std::optional<char> DcAddressOfPort(int port);
// A Radian-class inverter, which the serial MATE does not know: 'L'..'V'.
std::optional<char> RadianAddressOfPort(int port);

// Record lines, from the address to the checksum. Values a block does not
// give are sent as 0 (a battery temperature as 99, no sensor). `as230V`
// sends the FX's voltages halved and its currents doubled with misc bit 1,
// as a 230 V FX does on the serial line.
std::optional<std::string> FxLineOf(const sunspec::FxStatus& fx, bool as230V);
std::optional<std::string> MxLineOf(const sunspec::ChargeControllerStatus& cc,
                                    const sunspec::ChargeControllerConfig* config);
// `extraId` chooses the rotating extra value (0..13), as the FLEXnet DC
// rotates it on the serial line.
std::optional<std::string> DcLineOf(const sunspec::FlexnetDcStatus& dc, int extraId);
// This program's own record line of a Radian-class inverter, in the serial
// MATE's manner (fixed-width fields, the digit-sum checksum); its fields are
// described in docs/radian-record.md. `config` names the model, which
// tells an FXR from a Radian.
std::optional<std::string> RadianLineOf(const sunspec::RadianStatus& gs,
                                        const sunspec::RadianConfig* config);

// Reads a MATE3 one poll at a time: the first poll finds the map and walks
// the chain; each poll reads the device blocks and returns one record line
// per device, FX first, then the Radian-class inverters, the charge
// controllers and the FLEXnet DC monitors. A read that fails forgets the chain, so the next poll
// walks it again (the devices on the HUB may have changed). A device block the MATE3 refuses (a
// Modbus exception: busy, or an address it does not serve) is left out of that poll only: the
// others are read, the chain is kept, and the next poll asks for it again.
class Mate3Poller {
  public:
    // Asked after a read failed: why the MATE3 refused it, or empty when it
    // gave no answer at all.
    using RefusalOf = std::function<std::string()>;

    struct Refusal {
        sunspec::ChainEntry block;
        std::string why;
    };
    struct Result {
        std::vector<std::string> lines;
        std::vector<Refusal> refused; // device blocks left out of this poll
        std::string error;            // empty when the poll succeeded
    };

    Result Poll(const sunspec::ReadRegisters& read, const RefusalOf& refusal = {});
    void Forget();

    // The blocks the poll reads, in chain order (after the first poll).
    const std::vector<sunspec::ChainEntry>& Devices() const { return devices_; }

  private:
    bool Discover(const sunspec::ReadRegisters& read, std::string& error);

    std::vector<sunspec::ChainEntry> devices_;
    bool discovered_ = false;
    // A port once seen with more than 150 V AC stays a 230 V FX.
    std::map<int, bool> fx230_;
    // The last configuration block read of each Radian's port: a poll that
    // was refused it still names the unit as before.
    std::map<int, sunspec::RadianConfig> radianConfig_;
    int dcExtra_ = 0;
};

} // namespace kestrano::acquisition
