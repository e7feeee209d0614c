// VokTrain: pulsar trains from the vok project (vok.train~ in Max and Pd) as a server unit.
// The outputs are numChannels audio channels, then the trigger (1 at each onset) and the phase
// of the period (0 to 1); mul and add scale the audio channels.
VokTrain : MultiOutUGen {
	*ar { |fundamental = 100, formants = 440, sync = 0, numChannels = 2, amps = 0.5, pans = 0.5,
		cycles = 1, waveform = \sine, shape = \hann, attack = 0.25, decay = 0.25, probability = 1,
		burstOn = 0, burstOff = 0, antialias = 1, interp = 1, panLayout = \line, seed = 0, reset = 0,
		voices = 1024, waveBuf = -1, envBuf = -1, fmask = 1, chanMask = \off, chanList, mul = 1,
		add = 0|
		var list = formants.dereference.asArray;
		var count = list.size;
		var channels = (chanList ? #[]).dereference.asArray;
		var made;
		if(count < 1 or: { count > 8 }) {
			Error("VokTrain: 1 to 8 formants, not %".format(count)).throw
		};
		made = this.multiNewList(['audio', numChannels, fundamental, count] ++ list ++ [sync,
			cycles, this.named(waveform, #[\sine, \saw, \square, \triangle]),
			this.named(shape, #[\rectangular, \hann, \gaussian, \expodec, \linear, \segments]),
			attack, decay, probability, burstOn, burstOff, antialias, interp,
			this.named(panLayout, #[\line, \circle]), seed, reset, voices, waveBuf, envBuf]
			++ amps.dereference.asArray.wrapExtend(count)
			++ pans.dereference.asArray.wrapExtend(count)
			++ fmask.dereference.asArray.wrapExtend(count)
			++ [this.named(chanMask, #[\off, \turn, \random]), channels.size] ++ channels);
		^if(made.first.isKindOf(OutputProxy)) {
			this.scaled(made, numChannels, mul, add)
		} {
			made.collect { |outs| this.scaled(outs, numChannels, mul, add) }
		}
	}

	*named { |value, names|
		var index;
		if(value.isKindOf(Symbol).not) { ^value };
		index = names.indexOf(value);
		if(index.isNil) { Error("VokTrain: % is none of %".format(value, names)).throw };
		^index
	}

	*scaled { |outs, numChannels, mul, add|
		^outs.keep(numChannels).madd(mul, add) ++ outs.drop(numChannels)
	}

	init { arg argNumChannels ... theInputs;
		inputs = theInputs;
		^this.initOutputs(argNumChannels + 2, rate)
	}
}
