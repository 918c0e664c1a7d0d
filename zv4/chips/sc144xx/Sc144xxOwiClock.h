#pragma once
// Which clock the probe is told to use on an SC144xx part's OWI (SDI+) link: a safe
// crystal-derived default, a "low" and a "high" crystal-derived clock around resets and
// flash-monitor runs, and a clock that follows the PLL once it has been seen locked for ten
// polls, as the setting Debug/OwiClock allows. Only with a real probe (kinds 6 and 255)
// and the automatic interface selection; otherwise nothing here touches the probe.
// Command "!8fc". GUI thread only.
#include <cstdint>

// The probe's clock-control mode of a chip: 2 for set D, 3 for 241 and 242, 1 for 452,
// else 0.
uint8_t Sc144xxOwiMode(uint32_t Chip);
// Whether the probe and interface allow the OWI clock to be changed.
bool Sc144xxOwiEligible();

void SetOwiFrequencySafe();
void SetOwiFrequencyLow();
void SetOwiFrequencyHigh();
// True when the part and the probe clock allow following the PLL ("handled"). With *Apply
// set and the setting enabling it, runs the raise: *Apply is cleared first and set again
// once the raise has finished (applied, or decided to leave the clock).
bool SetOwiFrequencyFromPll(bool* Apply);
// "!8fc": 0 safe, 1 follow the PLL at once, 2 low, 3 high; removes the PLL poll first.
void SetSc144xxOwiFrequency(uint32_t Mode);
// The poll callback that follows the PLL while the target runs; removes itself when the
// raise is not possible or has finished.
void Sc144xxOwiPllPoll(void* Context, int PollCode);

// The PLL debounce counter: polls that saw the PLL locked since the last run-state change.
uint32_t& Sc144xxPllDebounce();

// The OWI clock that follows the PLL (half the PLL, in 10-Hz units) from the PLL divider
// register and the crystal (10368000 or 12000000); HalfOnAnyInput: the 452 rule (input
// halved when divider bits 0..1 are not 0) in place of the rule of the others (equal to 1);
// PostDivide: the PLL output halved.
uint32_t Sc144xxPllOwiClock(uint32_t Crystal, uint16_t Divider, bool HalfOnAnyInput, bool PostDivide);
