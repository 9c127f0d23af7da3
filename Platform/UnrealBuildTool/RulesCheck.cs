// Runs module rules as UnrealBuildTool would for one target and prints what they set: the check
// that every *.Build.cs compiles against 4.21's rules surface, and the module lists the CMake build
// takes from them, so a dependency a Build.cs lacks is missing here too.
//
//   mono RulesCheck.exe [--target Editor|Game|Server] [--platform Win64|Linux] [--cmake FILE] [--prefix P]
//                       [--modules KNOWN;LIST] FILE.Build.cs...
//
// The rules files given must be the ones compiled into this program. With --cmake, FILE receives
// set() lines for each module, their variables named P<Module>_<List> (P: UBT_ unless given). Status 1 with the reason when a rule breaks what UBT 4.21 requires.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.Serialization;
using System.Text;

namespace UnrealBuildTool
{
	public static class RulesCheck
	{
		static int Fail(string Message)
		{
			Console.Error.WriteLine("rules: " + Message);
			return 1;
		}

		public static int Main(string[] Args)
		{
			var Type = TargetType.Editor;
			var Platform = UnrealTargetPlatform.Win64;
			string CMakeFile = null;
			string Prefix = "UBT_";
			HashSet<string> Known = null;
			var Files = new List<string>();
			for (int i = 0; i < Args.Length; i++)
			{
				if (Args[i] == "--target" && i + 1 < Args.Length) { Type = (TargetType)Enum.Parse(typeof(TargetType), Args[++i]); }
				else if (Args[i] == "--platform" && i + 1 < Args.Length) { Platform = (UnrealTargetPlatform)Enum.Parse(typeof(UnrealTargetPlatform), Args[++i]); }
				else if (Args[i] == "--cmake" && i + 1 < Args.Length) { CMakeFile = Args[++i]; }
				else if (Args[i] == "--prefix" && i + 1 < Args.Length) { Prefix = Args[++i]; }
				else if (Args[i] == "--modules" && i + 1 < Args.Length) { Known = new HashSet<string>(Args[++i].Split(new[] { ';' }, StringSplitOptions.RemoveEmptyEntries)); }
				else if (Args[i].EndsWith(".Build.cs")) { Files.Add(Path.GetFullPath(Args[i])); }
				else { return Fail("unknown argument '" + Args[i] + "'"); }
			}
			if (Files.Count == 0)
			{
				return Fail("no rules files given");
			}

			var Target = new ReadOnlyTargetRules("Quorvel" + Type, Platform, UnrealTargetConfiguration.Development, Type);
			var Rules = new Dictionary<string, ModuleRules>();
			foreach (string File in Files)
			{
				string Name = Path.GetFileName(File);
				Name = Name.Substring(0, Name.Length - ".Build.cs".Length);
				System.Type RulesType = typeof(RulesCheck).Assembly.GetType(Name);
				if (RulesType == null || !RulesType.IsSubclassOf(typeof(ModuleRules)))
				{
					return Fail(File + ": no class " + Name + " derived from ModuleRules");
				}
				// As UBT: the object exists, knows its file, then its constructor runs.
				var Module = (ModuleRules)FormatterServices.GetUninitializedObject(RulesType);
				Module.RulesFile = File;
				ConstructorInfo Constructor = RulesType.GetConstructor(new[] { typeof(ReadOnlyTargetRules) });
				if (Constructor == null)
				{
					return Fail(File + ": " + Name + " has no constructor taking ReadOnlyTargetRules");
				}
				try
				{
					Constructor.Invoke(Module, new object[] { Target });
				}
				catch (TargetInvocationException Error)
				{
					return Fail(File + ": " + Error.InnerException.Message);
				}
				Rules[Name] = Module;
			}

			foreach (var Pair in Rules)
			{
				string Problem = Check(Pair.Key, Pair.Value, Target, Rules, Known);
				if (Problem != null)
				{
					return Fail(Problem);
				}
			}

			var Text = new StringBuilder();
			foreach (var Pair in Rules.OrderBy(Pair => Pair.Key))
			{
				ModuleRules M = Pair.Value;
				Console.WriteLine("{0} ({1}, {2} {3})", Pair.Key, M.Type, Platform, Type);
				Action<string, IEnumerable<string>> Show = (Label, Items) =>
				{
					if (Items.Any())
					{
						Console.WriteLine("  {0}: {1}", Label, string.Join(", ", Items));
					}
					Text.AppendFormat("set({3}{0}_{1} \"{2}\")\n", Pair.Key, Label, string.Join(";", Items.Select(Item => Item.Replace("\\", "/").Replace("\"", "\\\""))), Prefix);
				};
				Show("PublicDependencyModuleNames", M.PublicDependencyModuleNames);
				Show("PrivateDependencyModuleNames", M.PrivateDependencyModuleNames);
				Show("PublicDefinitions", M.PublicDefinitions);
				Show("PrivateDefinitions", M.PrivateDefinitions);
				Show("PublicSystemIncludePaths", M.PublicSystemIncludePaths);
				Show("PublicAdditionalLibraries", M.PublicAdditionalLibraries);
				Show("Flags", new[] { "Type=" + M.Type, "bEnableExceptions=" + M.bEnableExceptions, "bUseRTTI=" + M.bUseRTTI });
				Text.AppendFormat("set({3}{0}_bEnableExceptions {1})\nset({3}{0}_bUseRTTI {2})\n", Pair.Key, M.bEnableExceptions ? "ON" : "OFF", M.bUseRTTI ? "ON" : "OFF", Prefix);
			}
			if (CMakeFile != null)
			{
				File.WriteAllText(CMakeFile, Text.ToString());
			}
			return 0;
		}

		// What UBT 4.21 would refuse, or what would leave a module unbuildable there.
		static string Check(string Name, ModuleRules M, ReadOnlyTargetRules Target, Dictionary<string, ModuleRules> Rules, HashSet<string> Known)
		{
			var Dependencies = M.PublicDependencyModuleNames.Concat(M.PrivateDependencyModuleNames)
				.Concat(M.PublicIncludePathModuleNames).Concat(M.PrivateIncludePathModuleNames).Concat(M.DynamicallyLoadedModuleNames);
			foreach (string Dependency in Dependencies)
			{
				if (Dependency == Name)
				{
					return Name + " depends on itself";
				}
				if (Known != null && !Known.Contains(Dependency) && !Rules.ContainsKey(Dependency))
				{
					return Name + " depends on '" + Dependency + "', which is no module known here";
				}
			}
			if (M.Type == ModuleRules.ModuleType.External)
			{
				string[] Sources = Directory.GetFiles(M.ModuleDirectory, "*.cpp", SearchOption.AllDirectories);
				if (Sources.Length > 0)
				{
					return Name + " is External but has sources: " + Sources[0];
				}
				if (Target.Platform == UnrealTargetPlatform.Win64)
				{
					foreach (string Library in M.PublicAdditionalLibraries)
					{
						// 4.21 finds a library of a module of ours only by its full path.
						if (Library.IndexOfAny(new[] { '/', '\\' }) >= 0 && !Path.IsPathRooted(Library))
						{
							return Name + ": library '" + Library + "' is neither a full path nor a system library name";
						}
					}
				}
			}
			foreach (string Definition in M.PublicDefinitions.Concat(M.PrivateDefinitions))
			{
				if (Definition.Length == 0 || Definition.StartsWith("-") || Definition.Contains(" "))
				{
					return Name + ": '" + Definition + "' is not NAME or NAME=VALUE";
				}
			}
			return null;
		}
	}
}
