# The fifteen libraries, one row each: generation, processor class, precision
# family, floating-point environment policy, anti-denormal offset, and what
# the library exports besides GuitarAirMixerProc. The build and the tests are
# generated from this table.
#
#            gen class              family      environment           offset    exports
air_library(1   PENTIUM4           Sse2Family  FlushToZeroProbedDaz  AddOffset proc)
air_library(1   PENTIUM3           MixedFamily FlushToZero           AddOffset proc)
air_library(1   ATHLON4            MixedFamily FlushToZero           AddOffset proc)
air_library(1   ATHLON             X87Family   LeaveEnvironment      AddOffset proc)
air_library(1   K6                 X87Family   LeaveEnvironment      AddOffset proc)
air_library(2   PENTIUM4           Sse2Family  FlushToZeroProbedDaz  AddOffset proc)
air_library(2   GENERIC_MULTI_CORE Sse2Family  FlushAndZeroDenormals NoOffset  proc)
air_library(2   ATHLON4            MixedFamily FlushToZero           AddOffset proc)
air_library(2   ATHLON             X87Family   LeaveEnvironment      AddOffset proc)
air_library(2   GENERIC            X87Family   LeaveEnvironment      AddOffset proc)
air_library(3   GENERIC_MULTI_CORE Sse2Family  FlushAndZeroDenormals NoOffset  proc+text)
air_library(3   ATHLON4            Sse2Family  FlushToZero           AddOffset proc+text)
air_library(3   ATHLON             Sse2Family  LeaveEnvironment      AddOffset proc+text)
air_library(3   PENTIUM4           Sse2Family  FlushToZeroProbedDaz  AddOffset proc+text)
air_library(3   GENERIC            Sse2Family  LeaveEnvironment      AddOffset proc+text)
