// The rules surface of UnrealBuildTool 4.21 that module rules (*.Build.cs) may use (the members
// known to be in 4.21's ModuleRules; Platform/Engine/README.md says which), and nothing later: a Build.cs that names a member UBT 4.21 lacks (CppStandard, PublicSystemLibraries,
// bUseUnity, ...) fails to compile here as it fails in the engine. Only what our modules and the
// engine modules we stand in for set is modelled; the values are read back by RulesCheck.cs.
using System;
using System.Collections.Generic;
using System.IO;

namespace UnrealBuildTool
{
	public enum UnrealTargetPlatform { Unknown, Win32, Win64, Mac, XboxOne, PS4, IOS, Android, HTML5, Linux, AllDesktop, TVOS, Switch, Quail, Lumin }
	public enum UnrealTargetConfiguration { Unknown, Debug, DebugGame, Development, Shipping, Test }
	public enum TargetType { Game, Editor, Client, Server, Program }

	// What the rules of a module may read of the target being built.
	public class ReadOnlyTargetRules
	{
		public readonly string Name;
		public readonly UnrealTargetPlatform Platform;
		public readonly UnrealTargetConfiguration Configuration;
		public readonly TargetType Type;
		public readonly bool bBuildEditor;
		public readonly bool bBuildWithEditorOnlyData;
		public readonly bool bCompileAgainstEngine;

		public ReadOnlyTargetRules(string Name, UnrealTargetPlatform Platform, UnrealTargetConfiguration Configuration, TargetType Type)
		{
			this.Name = Name;
			this.Platform = Platform;
			this.Configuration = Configuration;
			this.Type = Type;
			bBuildEditor = Type == TargetType.Editor;
			bBuildWithEditorOnlyData = Type == TargetType.Editor;
			bCompileAgainstEngine = Type != TargetType.Program;
		}
	}

	public enum StagedFileType { UFS, NonUFS, DebugNonUFS, SystemNonUFS }

	public class RuntimeDependency
	{
		public string Path;
		public StagedFileType Type;
		public RuntimeDependency(string InPath, StagedFileType InType = StagedFileType.NonUFS) { Path = InPath; Type = InType; }
	}

	public class RuntimeDependencyList
	{
		public readonly List<RuntimeDependency> Items = new List<RuntimeDependency>();
		public void Add(string InPath) { Items.Add(new RuntimeDependency(InPath)); }
		public void Add(string InPath, StagedFileType InType) { Items.Add(new RuntimeDependency(InPath, InType)); }
	}

	public class ModuleRules
	{
		public enum ModuleType { CPlusPlus, External }
		public enum PCHUsageMode { Default, NoSharedPCHs, UseSharedPCHs, UseExplicitOrSharedPCHs }

		public readonly ReadOnlyTargetRules Target;

		// Set by the loader from the rules file's place before the constructor runs, as UBT does.
		internal string RulesFile;
		public string ModuleDirectory { get { return Path.GetDirectoryName(RulesFile); } }
		public string EngineDirectory { get { return Path.Combine(Path.GetDirectoryName(RulesFile), "Engine"); } }

		public ModuleType Type = ModuleType.CPlusPlus;
		public PCHUsageMode PCHUsage = PCHUsageMode.Default;
		public string PrivatePCHHeaderFile;
		public bool bEnableExceptions = false;
		public bool bUseRTTI = false;
		public bool bLegacyPublicIncludePaths = true;
		public bool bFasterWithoutUnity = false;
		public int MinSourceFilesForUnityBuildOverride = 0;

		public List<string> PublicDependencyModuleNames = new List<string>();
		public List<string> PrivateDependencyModuleNames = new List<string>();
		public List<string> PublicIncludePathModuleNames = new List<string>();
		public List<string> PrivateIncludePathModuleNames = new List<string>();
		public List<string> DynamicallyLoadedModuleNames = new List<string>();
		public List<string> PublicIncludePaths = new List<string>();
		public List<string> PrivateIncludePaths = new List<string>();
		public List<string> PublicSystemIncludePaths = new List<string>();
		public List<string> PublicDefinitions = new List<string>();
		public List<string> PrivateDefinitions = new List<string>();
		public List<string> PublicLibraryPaths = new List<string>();
		public List<string> PublicAdditionalLibraries = new List<string>();
		public List<string> PublicRuntimeLibraryPaths = new List<string>();
		public List<string> PublicDelayLoadDLLs = new List<string>();
		public RuntimeDependencyList RuntimeDependencies = new RuntimeDependencyList();

		public ModuleRules(ReadOnlyTargetRules Target)
		{
			this.Target = Target;
		}

		// The engine's way for its own modules to reach a ThirdParty module (DX11, zlib, ...): its
		// include paths and libraries as a private dependency.
		public void AddEngineThirdPartyPrivateStaticDependencies(ReadOnlyTargetRules Target, params string[] ModuleNames)
		{
			PrivateDependencyModuleNames.AddRange(ModuleNames);
		}

	}
}
