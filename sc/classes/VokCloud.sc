// VokCloud: granular clouds from the vok project (vok.cloud~ in Max and Pd) as a server unit,
// from a buffer of any channel count (bufnum) or the live input; numChannels audio outputs.
VokCloud : MultiOutUGen {
	*ar { |in = 0, position = 0, rate = 20, pitch = 0, length = 100, pan = 0.5, amp = 0.5,
		trigger = 0, numChannels = 2, bufnum = -1, window = \hann, windowBuf = -1, voices = 128,
		live = 0, bufferSize = 5, freeze = 0, steal = 0, interp = 1, chanMode = \fixed, channel = 1,
		panLayout = \line, share = 0.5, rndPosition = 0, rndPitch = 0, rndLength = 0, rndPan = 0,
		rndAmp = 0, jitter = 0, reverse = 0, root = 0, seed = 0, scale, mul = 1, add = 0|
		var degrees = (scale ? #[]).dereference.asArray;
		^this.multiNewList(['audio', numChannels, in, position, rate, pitch, length, pan, amp,
			trigger, bufnum,
			this.named(window, #[\hann, \tukey, \gauss, \trapezoid, \expodec, \rexpodec]),
			windowBuf, voices, live, bufferSize, freeze, this.named(steal, #[\drop, \oldest]),
			interp, this.named(chanMode, #[\fixed, \turn, \random, \pairs]), channel,
			this.named(panLayout, #[\line, \circle]), share, rndPosition, rndPitch, rndLength,
			rndPan, rndAmp, jitter, reverse, root, seed, degrees.size] ++ degrees).madd(mul, add)
	}

	*named { |value, names|
		var index;
		if(value.isKindOf(Symbol).not) { ^value };
		index = names.indexOf(value);
		if(index.isNil) { Error("VokCloud: % is none of %".format(value, names)).throw };
		^index
	}

	init { arg argNumChannels ... theInputs;
		inputs = theInputs;
		^this.initOutputs(argNumChannels, rate)
	}
}
