using System.IO;
using UnrealBuildTool;

public class Quorvel : ModuleRules
{
	public Quorvel(ReadOnlyTargetRules Target) : base(Target)
	{
		PCHUsage = PCHUsageMode.UseExplicitOrSharedPCHs;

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
			"ApplicationCore",
			"HeadMountedDisplay",
			"ProceduralMeshComponent",
			// Apache Thrift, from Source/ThirdParty/Thrift.
			"Thrift",
		});

		// The project settings page exists only in the editor.
		if (Target.bBuildEditor)
		{
			PrivateDependencyModuleNames.Add("Settings");
		}

		// The frames are shared as Direct3D 11 textures.
		if (Target.Platform == UnrealTargetPlatform.Win64)
		{
			AddEngineThirdPartyPrivateStaticDependencies(Target, "DX11");
		}

		// Apache Thrift reports transport and protocol errors by exception.
		bEnableExceptions = true;
	}
}
