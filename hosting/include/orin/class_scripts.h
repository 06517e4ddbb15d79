#pragma once
// The registration script of each component class, in the registration-script language of the
// class registry. %MODULE% is replaced by the full path of the module at registration.

namespace orin {

inline constexpr const char* kScriptOrinBuffer = R"rgs(HKCR
{
	ORINCORE.OrinBuffer.1 = s 'OrinBuffer Class'
	{
		CLSID = s '{63AF9775-A9C3-463D-8F98-A6A8B176C467}'
	}
	ORINCORE.OrinBuffer = s 'OrinBuffer Class'
	{
		CLSID = s '{63AF9775-A9C3-463D-8F98-A6A8B176C467}'
		CurVer = s 'ORINCORE.OrinBuffer.1'
	}
	NoRemove CLSID
	{
		ForceRemove {63AF9775-A9C3-463D-8F98-A6A8B176C467} = s 'OrinBuffer Class'
		{
			ProgID = s 'ORINCORE.OrinBuffer.1'
			VersionIndependentProgID = s 'ORINCORE.OrinBuffer'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			'TypeLib' = s '{6728F61B-F00C-45B4-9FC6-F051C8467888}'
		}
	}
}
)rgs";

inline constexpr const char* kScriptOrinPicture = R"rgs(HKCR
{
	ORINCORE.OrinPicture.1 = s 'OrinPicture Class'
	{
		CLSID = s '{23A8806A-31CE-4DAD-B44A-A3AE752AC5E9}'
	}
	ORINCORE.OrinPicture = s 'OrinPicture Class'
	{
		CLSID = s '{23A8806A-31CE-4DAD-B44A-A3AE752AC5E9}'
		CurVer = s 'ORINCORE.OrinPicture.1'
	}
	NoRemove CLSID
	{
		ForceRemove {23A8806A-31CE-4DAD-B44A-A3AE752AC5E9} = s 'OrinPicture Class'
		{
			ProgID = s 'ORINCORE.OrinPicture.1'
			VersionIndependentProgID = s 'ORINCORE.OrinPicture'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			'TypeLib' = s '{6728F61B-F00C-45B4-9FC6-F051C8467888}'
		}
	}
}
)rgs";

inline constexpr const char* kScriptOrinJPEG = R"rgs(HKCR
{
	ORINCORE.OrinJPEG.1 = s 'OrinJPEG Class'
	{
		CLSID = s '{F9D0415F-B7DE-49D4-924E-9B4BE59A3AA3}'
	}
	ORINCORE.OrinJPEG = s 'OrinJPEG Class'
	{
		CLSID = s '{F9D0415F-B7DE-49D4-924E-9B4BE59A3AA3}'
		CurVer = s 'ORINCORE.OrinJPEG.1'
	}
	NoRemove CLSID
	{
		ForceRemove {F9D0415F-B7DE-49D4-924E-9B4BE59A3AA3} = s 'OrinJPEG Class'
		{
			ProgID = s 'ORINCORE.OrinJPEG.1'
			VersionIndependentProgID = s 'ORINCORE.OrinJPEG'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			'TypeLib' = s '{6728F61B-F00C-45B4-9FC6-F051C8467888}'
		}
	}
}
)rgs";

inline constexpr const char* kScriptOrinDictionary = R"rgs(HKCR
{
	ORINDICT.OrinDictionary.1 = s 'OrinDictionary Class'
	{
		CLSID = s '{47DF2B5F-F71D-4391-AD86-6EC441E47B16}'
	}
	ORINDICT.OrinDictionary = s 'OrinDictionary Class'
	{
		CLSID = s '{47DF2B5F-F71D-4391-AD86-6EC441E47B16}'
		CurVer = s 'ORINDICT.OrinDictionary.1'
	}
	NoRemove CLSID
	{
		ForceRemove {47DF2B5F-F71D-4391-AD86-6EC441E47B16} = s 'OrinDictionary Class'
		{
			ProgID = s 'ORINDICT.OrinDictionary.1'
			VersionIndependentProgID = s 'ORINDICT.OrinDictionary'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			'TypeLib' = s '{046C1F0F-28FD-4BC0-A25F-B07DE1F03134}'
		}
	}
}
)rgs";

inline constexpr const char* kScriptOrinShDict = R"rgs(HKCR
{
	ORINDICT.OrinShDict.1 = s 'OrinShDict Class'
	{
		CLSID = s '{470AAC89-73BE-4650-A96B-028F5DA375C4}'
	}
	ORINDICT.OrinShDict = s 'OrinShDict Class'
	{
		CLSID = s '{470AAC89-73BE-4650-A96B-028F5DA375C4}'
		CurVer = s 'ORINDICT.OrinShDict.1'
	}
	NoRemove CLSID
	{
		ForceRemove {470AAC89-73BE-4650-A96B-028F5DA375C4} = s 'OrinShDict Class'
		{
			ProgID = s 'ORINDICT.OrinShDict.1'
			VersionIndependentProgID = s 'ORINDICT.OrinShDict'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Free'
			}
			'TypeLib' = s '{046C1F0F-28FD-4BC0-A25F-B07DE1F03134}'
		}
	}
}
)rgs";

inline constexpr const char* kScriptOrinMbvVariant = R"rgs(HKCR
{
	ORINDICT.OrinMbvVariant.1 = s 'OrinMbvVariant Class'
	{
		CLSID = s '{F58A482F-4985-498B-A43D-96526B7190D9}'
	}
	ORINDICT.OrinMbvVariant = s 'OrinMbvVariant Class'
	{
		CLSID = s '{F58A482F-4985-498B-A43D-96526B7190D9}'
		CurVer = s 'ORINDICT.OrinMbvVariant.1'
	}
	NoRemove CLSID
	{
		ForceRemove {F58A482F-4985-498B-A43D-96526B7190D9} = s 'OrinMbvVariant Class'
		{
			ProgID = s 'ORINDICT.OrinMbvVariant.1'
			VersionIndependentProgID = s 'ORINDICT.OrinMbvVariant'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			'TypeLib' = s '{046C1F0F-28FD-4BC0-A25F-B07DE1F03134}'
		}
	}
}
)rgs";

// The same scripts under the names the module header's example uses.
inline constexpr const char* kOrinBufferScript = kScriptOrinBuffer;
inline constexpr const char* kOrinPictureScript = kScriptOrinPicture;
inline constexpr const char* kOrinJPEGScript = kScriptOrinJPEG;
inline constexpr const char* kOrinDictionaryScript = kScriptOrinDictionary;
inline constexpr const char* kOrinShDictScript = kScriptOrinShDict;
inline constexpr const char* kOrinMbvVariantScript = kScriptOrinMbvVariant;

}  // namespace orin
