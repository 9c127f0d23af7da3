using System.IO;
using UnrealBuildTool;

// Apache Thrift 0.17's C++ library, built once by BuildThrift.cmake (how: at its top) into include/
// and lib/Win64/ beside this file. Header-only Boost, which Thrift's headers include, is copied into
// include/ with it.
public class Thrift : ModuleRules
{
	public Thrift(ReadOnlyTargetRules Target) : base(Target)
	{
		Type = ModuleType.External;

		PublicSystemIncludePaths.Add(Path.Combine(ModuleDirectory, "include"));

		if (Target.Platform == UnrealTargetPlatform.Win64)
		{
			// Release, /MD: the C runtime every engine configuration links.
			PublicAdditionalLibraries.Add(Path.Combine(ModuleDirectory, "lib", "Win64", "thriftmd.lib"));
			// The library's sockets, pipes and their security descriptors.
			PublicAdditionalLibraries.AddRange(new string[] { "ws2_32.lib", "shlwapi.lib", "advapi32.lib" });
			// Thrift's headers name no Boost library, only header-only parts; no auto-linking.
			PublicDefinitions.Add("BOOST_ALL_NO_LIB=1");
		}
	}
}
