using System.IO;
using UnrealBuildTool;

public class Quorvel : ModuleRules
{
	public Quorvel(ReadOnlyTargetRules Target) : base(Target)
	{
		PCHUsage = PCHUsageMode.UseExplicitOrSharedPCHs;
		CppStandard = CppStandardVersion.Cpp17;

		PublicIncludePaths.Add(Path.Combine(ModuleDirectory, "Public"));
		PrivateIncludePaths.Add(Path.Combine(ModuleDirectory, "Private"));

		PublicDependencyModuleNames.AddRange(new string[]
		{
			"Core",
			"CoreUObject",
			"Engine",
		});

		PrivateDependencyModuleNames.AddRange(new string[]
		{
			"RHI",
			"RenderCore",
			"HTTP",
			"SlateCore",
			"ProceduralMeshComponent",
		});

		if (Target.bBuildEditor)
		{
			PrivateDependencyModuleNames.Add("Settings");
		}

		// The IPC library (Apache Thrift) and Direct3D 11 come from the platform.
		PublicDefinitions.Add("NOMINMAX=1");
		PublicSystemLibraries.AddRange(new string[] { "d3d11.lib", "dxgi.lib" });
		bEnableExceptions = true;
	}
}
